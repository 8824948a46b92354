// The stream resolver: StreamResolver.resolve(page_url, referer="") asks the player client for a player
// page's source groups, walks their candidates best first (source_candidates), probes each with a ranged
// download of its first bytes (_probe, with the request headers of _headers) and returns the first that
// answers as a media stream as a playback record; a live stream's record also lists its other qualities.
// When nothing plays it raises MediaUnavailableError, with the reason "tls" when every recorded failure was
// a TLS failure. The order and the reading of a probe's bytes are the streams engine's (candidates.h).
//
// A probe asks for its size in bytes and never reads more: the first chunk is gathered until that size or
// the body's end, the response is closed at once, and the whole probe (redirects, head and body) has a
// deadline of its connect and read time-outs together, so that a server that trickles its body cannot hold
// a play request.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/http/errors.h"
#include "engine/http/url.h"
#include "engine/streams/candidates.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/error.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/record.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::resolver {

namespace {

namespace streams = engine::streams;

// Both texts are raised as ValueErrors, which resolve counts as the failure of one candidate, so
// the walk goes on to the next.
constexpr const char* kDocument = "Media endpoint returned a document instead of a stream";
constexpr const char* kUnsupported = "Media endpoint did not return a supported media response";

// The probe and transport settings are defaults for resolvers constructed without their own. The
// exception classes are held here so that failures can be matched without an import in the middle
// of error handling.
struct State {
  py::Ref probe, transport, protocol_options, media_unavailable, request_exception, ssl_error, candidates_type;
  auto refs() {
    return std::tie(probe, transport, protocol_options, media_unavailable, request_exception, ssl_error, candidates_type);
  }
};

py::Ref key(const char* name) { return py::text(name); }

// --- Candidates ---------------------------------------------------------------------------------------

// The lazy walk of source_candidates: the sequence is built on the first request.
struct Candidates {
  // An empty groups means that the walk was never filled in; such an iterator ends at once.
  py::Ref groups, preferred;
  py::Ref sequence, seen;  // the ordered variants then the groups; the keys yielded so far
  Py_ssize_t position = 0;
  // Names the members that hold Python objects; position is a plain number and stays out. A new
  // Ref member belongs in this list.
  auto refs() { return std::tie(groups, preferred, sequence, seen); }
};

// Gives each preferred name its place, flattens the variants of all groups into one list, ranks
// them, and puts the groups themselves behind the ordered variants. With the names "a" and "b" the
// places are 0 and 1.
py::Ref ordered_sequence(const State& state, PyObject* groups, PyObject* preferred) {
  // None means the module's configured preferences. A resolver may have a probe of its own, so it
  // passes that probe's list explicitly.
  py::Ref names = preferred == Py_None ? py::attr(state.probe.get(), "preferred_sources") : py::Ref::borrow(preferred);
  py::Ref priorities = py::new_dict();
  py::Ref listed = py::Ref::check(PyObject_GetIter(names.get()));
  long position = 0;
  while (py::Ref name = py::Ref::steal(PyIter_Next(listed.get()))) {
    py::set_item(priorities.get(), name.get(), py::integer(position++).get());
  }
  // PyIter_Next returns null both at the end and on a failure; only the error indicator tells them
  // apart.
  if (PyErr_Occurred()) py::rethrow();

  py::Ref variants = py::new_list();
  py::Ref all_groups = py::Ref::check(PySequence_List(groups));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all_groups.get()); ++i) {
    PyObject* group = PyList_GET_ITEM(all_groups.get(), i);
    // A group without variants adds nothing here but still becomes a candidate itself, at the tail
    // of the sequence.
    if (!py::contains(group, key("variants").get())) continue;
    py::Ref entries = py::Ref::check(PySequence_List(py::item(group, key("variants").get()).get()));
    // A slice that starts past the end is clamped to the end, so this assignment extends the list.
    if (PyList_SetSlice(variants.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, entries.get()) < 0) py::rethrow();
  }
  std::vector<streams::VariantRank> ranks;
  py::Ref direct = py::text("direct");
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(variants.get()); ++i) {
    PyObject* variant = PyList_GET_ITEM(variants.get(), i);
    // Each variant gets exactly one rank, because candidate_order answers with indexes that are
    // used on the variants list below.
    streams::VariantRank rank;
    py::Ref id = py::get(variant, key("id").get());
    // A null without an error means that the id is not a preferred one. An error, such as that of
    // an unhashable id, is passed on. The transport is looked at only for variants that are not
    // listed.
    if (PyObject* found = PyDict_GetItemWithError(priorities.get(), id.get())) {
      rank.listed = static_cast<std::size_t>(py::to_long(found));
    } else if (PyErr_Occurred()) {
      py::rethrow();
    } else {
      rank.direct = py::equal(py::get(variant, key("transport").get()).get(), direct.get());
    }
    ranks.push_back(rank);
  }
  py::Ref sequence = py::new_list();
  for (std::size_t index : streams::candidate_order(ranks, static_cast<std::size_t>(PyDict_GET_SIZE(priorities.get())))) {
    py::append(sequence.get(), PyList_GET_ITEM(variants.get(), static_cast<Py_ssize_t>(index)));
  }
  // The groups go last, so a group's own address is tried only after every variant of every group.
  if (PyList_SetSlice(sequence.get(), PY_SSIZE_T_MAX, PY_SSIZE_T_MAX, all_groups.get()) < 0) py::rethrow();
  return sequence;
}

// One candidate per stream: its address with its headers as sorted (name, value) pairs.
py::Ref candidate_key(PyObject* candidate) {
  // A candidate without an address fails here, while one without headers has the same key as one
  // with empty headers.
  py::Ref url = py::item(candidate, key("url").get());
  py::Ref empty = py::new_dict();
  py::Ref headers = py::get(candidate, key("headers").get(), empty.get());
  // Sorting makes the order of the headers irrelevant: A=1, B=2 and B=2, A=1 give the same key.
  py::Ref pairs = py::Ref::check(PySequence_List(py::call_method(headers.get(), "items").get()));
  if (PyList_Sort(pairs.get()) < 0) py::rethrow();
  // A tuple, since the key goes into a set and a list cannot be hashed.
  py::Ref sorted = py::Ref::check(PyList_AsTuple(pairs.get()));
  return py::tuple({url.get(), sorted.get()});
}

// Hands out the next candidate whose key is new. An empty result with no error set is how an
// iterator tells Python that it has ended.
PyObject* next_candidate(PyObject* self) {
  return py::guard([&]() -> py::Ref {
    auto& instance = py::Instance<Candidates>::of(self);
    Candidates& walk = instance.value;
    if (!walk.groups) return nullptr;
    // Building here means that a fault in the groups shows at the first request and not when the
    // walk is made. If the building fails, sequence stays empty and the next request tries again.
    if (!walk.sequence) {
      walk.sequence = ordered_sequence(py::state_of<State>(instance.module), walk.groups.get(), walk.preferred.get());
      walk.seen = py::Ref::check(PySet_New(nullptr));
    }
    py::Ref sequence = walk.sequence;  // held while keys run Python code
    while (walk.position < PyList_GET_SIZE(sequence.get())) {
      // The position moves on before the key is computed, so a candidate whose key fails is not
      // met again by a later request.
      py::Ref candidate = py::Ref::borrow(PyList_GET_ITEM(sequence.get(), walk.position++));
      py::Ref seen_key = candidate_key(candidate.get());
      int seen = PySet_Contains(walk.seen.get(), seen_key.get());
      if (seen < 0) py::rethrow();
      if (seen) continue;
      if (PySet_Add(walk.seen.get(), seen_key.get()) < 0) py::rethrow();
      return candidate;
    }
    return nullptr;
  });
}

// Makes an empty iterator and then fills it in. The groups object is held, not copied, so changes
// made to it before the first request are seen.
py::Ref candidates(const State& state, PyObject* groups, PyObject* preferred) {
  py::Ref walk = py::call(state.candidates_type.get());
  Candidates& value = py::Instance<Candidates>::of(walk.get()).value;
  value.groups = py::Ref::borrow(groups);
  value.preferred = py::Ref::borrow(preferred);
  return walk;
}

const py::Signature source_candidates_signature("source_candidates", "groups, preferred=");
py::Ref source_candidates(PyObject* module, const py::Arguments& args) {
  return candidates(py::state_of<State>(module), args[0], args.given(1) ? args[1] : Py_None);
}

// The next candidate of a walk, or an empty Ref at its end.
py::Ref next_of(PyObject* walk) {
  // Turns the two meanings of a null into an empty Ref for the end and a C++ exception for a
  // failure, so that loops can test the Ref alone.
  py::Ref candidate = py::Ref::steal(PyIter_Next(walk));
  if (!candidate && PyErr_Occurred()) py::rethrow();
  return candidate;
}

const py::Signature select_source_signature("select_source", "groups");
py::Ref select_source(PyObject* module, const py::Arguments& args) {
  // Takes the first candidate in order without any request to the network.
  py::Ref walk = candidates(py::state_of<State>(module), args[0], Py_None);
  if (py::Ref first = next_of(walk.get())) return first;
  // The C iteration ends without an exception object, so a StopIteration is made here to serve as
  // the cause of the ValueError.
  py::Error exhausted(py::Ref::check(PyObject_CallNoArgs(PyExc_StopIteration)));
  py::raise_from(PyExc_ValueError, "Streaming sources not found", exhausted);
}

// --- StreamResolver -----------------------------------------------------------------------------------

struct Resolver {};
using Self = py::Instance<Resolver>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }
// Goes through the Python attribute, so a value replaced on the instance is used from the next
// call on.
py::Ref field(Self& self, const char* name) { return py::attr(self.object(), name); }

// urlsplit of an address, its failure the splitter's ValueError.
engine::http::UrlParts split(PyObject* url) {
  // The address is converted with its surrogates kept, so a str that is not valid Unicode text
  // reaches the splitter instead of failing in the conversion.
  try {
    return engine::http::urlsplit(py::utf8_keeping_surrogates(url));
  } catch (const engine::http::HttpError& error) {
    py::raise(PyExc_ValueError, error.what());
  }
}

const py::Signature init_signature("StreamResolver", "session, profile, cache, *, probe=, transport=");
void init(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* object = self.object();
  auto given = [&](std::size_t index, const py::Ref& fallback) {
    // For probe and transport an explicit None counts as not given and selects the module's
    // default.
    return args.given(index) && args[index] != Py_None ? args[index] : fallback.get();
  };
  py::set_attr(object, "probe", given(3, state.probe));
  py::set_attr(object, "transport", given(4, state.transport));
  py::set_attr(object, "session", args[0]);
  py::set_attr(object, "profile", args[1]);
  py::set_attr(object, "cache", args[2]);
}

const py::Signature headers_signature("_headers", "source, page_url");
// The order of the writes decides who wins: the profile's headers, then the page's identity, then
// the source's own headers over both, and last the encoding and the cookie, which a source cannot
// override.
py::Ref headers_method(Self& self, const py::Arguments& args) {
  PyObject* source = args[0];
  PyObject* page_url = args[1];
  engine::http::UrlParts page = split(page_url);
  py::Ref profile = field(self, "profile");
  // A copy, because the entries written below belong to one request and must not reach the shared
  // profile.
  py::Ref headers = py::Ref::check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type),
                                                        py::attr(profile.get(), "headers").get()));
  py::set_item(headers.get(), key("User-Agent").get(), py::attr(profile.get(), "user_agent").get());
  py::set_item(headers.get(), key("Referer").get(), page_url);
  // The origin is the page's scheme and netloc without its path; a port such as the one in
  // "host:8443" stays in.
  py::set_item(headers.get(), key("Origin").get(), py::text_keeping_surrogates(page.scheme + "://" + page.netloc).get());
  if (py::contains(source, key("headers").get())) {
    py::call_method(headers.get(), "update", {py::item(source, key("headers").get()).get()});
  }
  // Asks for an uncompressed body, as the probe judges the media by its first bytes. It is set
  // after the update so that a source's headers cannot undo it.
  py::set_item(headers.get(), key("Accept-Encoding").get(), key("identity").get());
  py::Ref url = py::item(source, key("url").get());
  // The cookies are those that fit the stream's address, not the page's. When there are none, a
  // Cookie entry from the source's headers is left as it is.
  py::Ref cookie = py::call_method(py::attr(field(self, "session").get(), "cookies").get(), "cookie_header", {url.get()});
  if (py::truthy(cookie.get())) py::set_item(headers.get(), key("Cookie").get(), cookie.get());
  return headers;
}

// The probe's total deadline: its connect and read time-outs together (none when they are not numbers).
py::Ref probe_deadline(PyObject* timeout) {
  // A pair is added up: (5, 10) gives 15. A single number stands for both time-outs and is
  // doubled, so 10 gives 20.
  if (PyTuple_Check(timeout) && PyTuple_GET_SIZE(timeout) == 2) {
    PyObject* connect = PyTuple_GET_ITEM(timeout, 0);
    PyObject* read = PyTuple_GET_ITEM(timeout, 1);
    // Booleans are shut out by name because Python's bool is a kind of int and would pass as 0 or
    // 1.
    if (PyNumber_Check(connect) && PyNumber_Check(read) && !PyBool_Check(connect) && !PyBool_Check(read)) {
      return py::Ref::check(PyNumber_Add(connect, read));
    }
  } else if ((PyLong_Check(timeout) && !PyBool_Check(timeout)) || PyFloat_Check(timeout)) {
    return py::Ref::check(PyNumber_Add(timeout, timeout));
  }
  // Reached for None, for a pair with a member that is no number and for other shapes; the probe
  // then sends no deadline option at all.
  return {};
}

const py::Signature probe_signature("_probe", "source, headers");
// Returns the MIME type to play the source with, and reports a source that cannot be played by
// raising.
py::Ref probe_method(Self& self, const py::Arguments& args) {
  PyObject* source = args[0];
  py::Ref url = py::item(source, key("url").get());
  py::Ref probe = field(self, "probe");
  py::Ref size = py::attr(probe.get(), "size");
  // A copy, so that the Range entry stays out of the headers the caller passed.
  py::Ref headers = py::Ref::check(PyObject_CallOneArg(reinterpret_cast<PyObject*>(&PyDict_Type), args[1]));
  // Both ends of a byte range are included, so a size of 1024 asks for bytes=0-1023.
  py::Ref last = py::Ref::check(PyNumber_Subtract(size.get(), py::integer(1).get()));
  py::Ref range = py::Ref::check(PyUnicode_FromFormat("bytes=0-%S", last.get()));
  py::set_item(headers.get(), key("Range").get(), range.get());

  py::Ref timeout = py::attr(probe.get(), "timeout");
  py::Ref verify = py::attr(field(self, "transport").get(), "verify_ssl");
  // With stream set, the body is left unread until iter_content asks for it, which gives the
  // status check its turn first.
  py::Ref options = py::keywords({{"headers", headers.get()}, {"timeout", timeout.get()}, {"stream", Py_True},
                                  {"verify", verify.get()}});
  if (py::Ref deadline = probe_deadline(timeout.get())) py::set_item(options.get(), key("deadline").get(), deadline.get());
  py::Ref response = py::call_method(field(self, "session").get(), "get", {url.get()}, options.get());

  // Closes the response on every way out, returns and exceptions alike. It is declared after the
  // response and so destroyed before it, which keeps the borrowed pointer valid.
  struct Closer {
    PyObject* response;
    ~Closer() {
      // Closing never raises for the session's responses; a stand-in's failure must not hide the probe's.
      py::Error pending = PyErr_Occurred() ? py::Error::fetch() : py::Error(py::Ref());
      if (py::Ref closed = py::Ref::steal(PyObject_CallMethod(response, "close", nullptr)); !closed) PyErr_Clear();
      // The pending error was taken out before the call, because Python code must not run with an
      // error set, and is put back here.
      if (pending.exception()) pending.restore();
    }
  } closer{response.get()};

  // An error status ends the probe before any of the body is read.
  py::call_method(response.get(), "raise_for_status");
  py::Ref chunks = py::call_method(response.get(), "iter_content", {size.get()});
  py::Ref first = next_of(chunks.get());
  // An empty body yields no chunk; the probe is then classified from an empty prefix and the media
  // type.
  if (!first) first = py::bytes("");
  // A TypeError is not among the candidate failures, so it ends the resolve instead of moving on
  // to the next source.
  if (!PyBytes_Check(first.get())) py::raise(PyExc_TypeError, "a probe's body must come as bytes");

  py::Ref empty = py::text("");
  // The parameters are cut off and the case is folded: "Video/MP4; codecs=x" becomes "video/mp4".
  // A missing header gives an empty type.
  py::Ref content_type = py::get(py::attr(response.get(), "headers").get(), key("Content-Type").get(), empty.get());
  py::Ref parts = py::call_method(content_type.get(), "partition", {key(";").get()});
  py::Ref media_type = py::call_method(py::Ref::check(PySequence_GetItem(parts.get(), 0)).get(), "lower");
  std::string media = py::utf8_keeping_surrogates(media_type.get());
  // A view into the bytes object, so first must stay alive until the classification is done.
  std::string_view prefix(PyBytes_AS_STRING(first.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(first.get())));

  switch (streams::classify_probe(prefix, media)) {
    case streams::ProbeKind::document:
      py::raise(PyExc_ValueError, kDocument);
    case streams::ProbeKind::unsupported:
      py::raise(PyExc_ValueError, kUnsupported);
    // A recognised playlist gets the fixed playlist type, whatever the server's header or the
    // source's own mime_type says.
    case streams::ProbeKind::playlist:
      return py::text(streams::kPlaylistMimeType);
    case streams::ProbeKind::stream:
      break;
  }
  // For a plain stream the source's own type wins over the server's header; an empty or missing
  // one leaves the choice to the header.
  py::Ref declared = py::get(source, key("mime_type").get());
  if (py::truthy(declared.get())) return declared;
  std::string_view mime = streams::stream_mime_type(media);
  // When the type needs no change, the str already made from the header is returned instead of a
  // new one.
  return mime == media ? media_type : py::text(mime);
}

// A failure that makes a candidate fail: the HTTP library's request errors and value errors.
bool candidate_failure(const State& state, const py::Error& error) {
  // Other exceptions, such as a KeyError for a record without an address, are not failures of a
  // candidate and leave resolve unchanged.
  return error.matches(state.request_exception.get()) || error.matches(PyExc_ValueError);
}


// Called through the object and not directly, so a subclass's _headers is respected; the _probe
// calls work in the same way.
py::Ref candidate_headers(Self& self, PyObject* candidate, PyObject* page_url) {
  return py::call_method(self.object(), "_headers", {candidate, page_url});
}

// The quality options of a live stream: one per quality label, the first variant of it that answers.
py::Ref quality_options(Self& self, const State& state, PyObject* groups, PyObject* page_url, PyObject* chosen,
                        PyObject* record) {
  py::Ref options = py::new_list();
  py::Ref seen = py::Ref::check(PySet_New(nullptr));
  // A fresh walk over the same groups, best first, since the one in resolve has already been
  // partly used up. It meets the chosen source again.
  py::Ref walk = candidates(state, groups, py::attr(field(self, "probe").get(), "preferred_sources").get());
  py::Ref chosen_headers = py::get(chosen, key("headers").get(), py::new_dict().get());
  while (py::Ref variant = next_of(walk.get())) {
    py::Ref quality = py::get(variant.get(), key("quality").get());
    if (!py::truthy(quality.get())) continue;
    int known = PySet_Contains(seen.get(), quality.get());
    if (known < 0) py::rethrow();
    if (known) continue;
    py::Ref variant_headers = candidate_headers(self, variant.get(), page_url);
    py::Ref mime;
    // The chosen source has just been probed, so its type is taken from the record and a second
    // download is spared. The headers compared are the candidates' own, not the full request
    // headers.
    if (py::equal(py::item(variant.get(), key("url").get()).get(), py::item(chosen, key("url").get()).get()) &&
        py::equal(py::get(variant.get(), key("headers").get(), py::new_dict().get()).get(), chosen_headers.get())) {
      mime = py::item(record, key("mime_type").get());
    } else {
      try {
        mime = py::call_method(self.object(), "_probe", {variant.get(), variant_headers.get()});
      } catch (const py::Error& error) {
        // A variant that fails is left out and its label stays open. If the first "720p" fails and
        // the second answers, the second becomes the option and a third is not probed.
        if (!candidate_failure(state, error)) throw;
        continue;
      }
    }
    // Marked only after an answer; marking it earlier would shut out the other variants with the
    // same label.
    if (PySet_Add(seen.get(), quality.get()) < 0) py::rethrow();
    // The record has no quality_options yet, as resolve adds them after this function returns, so
    // the options do not nest. The copy is shallow: all options share one protocol_options object.
    py::Ref option = py::Ref::check(PyDict_Copy(record));
    py::set_item(option.get(), key("url").get(), py::item(variant.get(), key("url").get()).get());
    py::set_item(option.get(), key("headers").get(), candidate_headers(self, variant.get(), page_url).get());
    py::set_item(option.get(), key("mime_type").get(), mime.get());
    py::set_item(option.get(), key("label").get(), quality.get());
    py::append(options.get(), option.get());
  }
  return options;
}

const py::Signature resolve_signature("resolve", "page_url, referer=");
py::Ref resolve(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* page_url = args[0];
  py::Ref referer = args.given(1) ? py::Ref::borrow(args[1]) : py::text("");

  // The caller's referer goes into the identity used for the extractor only. The probes and the
  // player send the page's own address as Referer, from _headers.
  py::Ref identity = py::replace_field(field(self, "profile").get(), "referrer", referer.get());
  py::Ref adapter_type = py::import_relative(self.module, 1, "streams.cache", "CacheAdapter");
  py::Ref adapter_options = py::keywords({{"cache", field(self, "cache").get()}});
  py::Ref adapter = py::call(adapter_type.get(), {}, adapter_options.get());
  py::Ref verify = py::attr(field(self, "transport").get(), "verify_ssl");
  py::Ref extractor_options = py::keywords({{"adapter", adapter.get()}, {"verify_ssl", verify.get()}});
  py::Ref groups;
  {
    // The extractor lives in a block of its own so that it is released before the probes begin. A
    // failure of refresh is not a candidate's failure and goes to the caller as it is.
    py::Ref extractor = py::call(py::import_relative(self.module, 1, "streams.client", "PlayerExtractor").get(),
                                 {field(self, "session").get(), identity.get()}, extractor_options.get());
    groups = py::call_method(extractor.get(), "refresh", {page_url});
  }

  std::vector<py::Ref> failures;
  // Hosts where a probe failed on TLS. If the first of two sources on one host fails so, the
  // second is skipped without a request, while a source on another host is still tried.
  std::vector<std::optional<std::string>> failed_tls_hosts;
  py::Ref walk = candidates(state, groups.get(), py::attr(field(self, "probe").get(), "preferred_sources").get());
  while (py::Ref source = next_of(walk.get())) {
    engine::http::UrlParts parts = split(py::item(source.get(), key("url").get()).get());
    std::optional<std::string> host = parts.hostname();
    // A skipped source records no failure, so it has no influence on the reason given at the end.
    if ((parts.scheme != "http" && parts.scheme != "https") ||
        std::find(failed_tls_hosts.begin(), failed_tls_hosts.end(), host) != failed_tls_hosts.end()) {
      continue;
    }
    py::Ref headers = candidate_headers(self, source.get(), page_url);
    try {
      py::Ref mime = py::call_method(self.object(), "_probe", {source.get(), headers.get()});
      py::Ref record = py::new_dict();
      py::set_item(record.get(), key("url").get(), py::item(source.get(), key("url").get()).get());
      // Built again after the probe, so that cookies the session gained from the response are
      // included.
      py::set_item(record.get(), key("headers").get(), candidate_headers(self, source.get(), page_url).get());
      py::set_item(record.get(), key("mime_type").get(), mime.get());
      py::Ref live = py::get(source.get(), key("is_live").get(), Py_False);
      py::set_item(record.get(), key("is_live").get(), live.get());
      py::set_item(record.get(), key("protocol_options").get(), py::call(state.protocol_options.get(), {verify.get()}).get());
      // Only a live stream gets the quality_options key; other records come back without it, and
      // their further variants are not probed.
      if (!py::truthy(live.get())) return record;
      py::Ref options = quality_options(self, state, groups.get(), page_url, source.get(), record.get());
      py::set_item(record.get(), key("quality_options").get(), options.get());
      return record;
    } catch (const py::Error& error) {
      if (!candidate_failure(state, error)) throw;
      // The exception object is kept, as the type decides the final reason and the last one
      // becomes the cause.
      failures.push_back(py::Ref::borrow(error.exception()));
      if (error.matches(state.ssl_error.get())) failed_tls_hosts.push_back(host);
    }
  }

  // all_of is true for an empty list, so the emptiness test keeps a page without candidates from
  // being reported as "tls". Two TLS failures give "tls"; a TLS failure and a time-out give
  // "unavailable".
  bool tls = !failures.empty() && std::all_of(failures.begin(), failures.end(),
                                              [&](const py::Ref& failure) { return py::is_instance(failure.get(), state.ssl_error.get()); });
  py::Ref reason = py::text(tls ? "tls" : "unavailable");
  py::Ref unavailable = py::call(state.media_unavailable.get(), {reason.get()});
  // The cause is the last failure alone; with no failure recorded the error has none.
  if (!failures.empty()) py::set_cause(unavailable.get(), failures.back().get());
  py::raise(unavailable);
}

PyMethodDef methods[] = {
    py::method<Resolver, headers_signature, headers_method>("_headers"),
    py::method<Resolver, probe_signature, probe_method>("_probe"),
    py::method<Resolver, resolve_signature, resolve>("resolve"),
    {},
};

PyMethodDef functions[] = {
    py::function<source_candidates_signature, source_candidates>("source_candidates"),
    py::function<select_source_signature, select_source>("select_source"),
    {},
};

// Must run to its end before a resolver is used, as the functions and methods read their defaults,
// exception classes and iterator type from this state.
void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  PyObject* self = module.module;
  state.probe = py::import_relative(self, 1, "config", "PROBE");
  state.transport = py::import_relative(self, 1, "config", "TRANSPORT");
  state.protocol_options = py::import_relative(self, 1, "policy", "kodi_protocol_options");
  state.media_unavailable = py::import_from("resources.lib.errors", "MediaUnavailableError");
  // Level 1 is the primary package, level 2 providers and level 3 sources, so this is the
  // shared.http module under sources.
  state.request_exception = py::import_relative(self, 3, "shared.http", "RequestException");
  state.ssl_error = py::import_relative(self, 3, "shared.http", "SSLError");
  // The iterator type is kept in the state and not added to the module: a walk gets its groups
  // from candidates, and one made without them would be empty.
  state.candidates_type =
      py::iterator_spec<Candidates>("resources.lib.sources.providers.primary.resolver.source_candidates", &next_candidate)
          .create(self);
  module.add_functions(functions);
  module.add("StreamResolver", py::TypeSpec<Resolver>("resources.lib.sources.providers.primary.resolver.StreamResolver", true)
                                   .slot(Py_tp_init, py::initializer<Resolver, init_signature, init>())
                                   .methods(methods)
                                   .create(self));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.resolver");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::resolver
