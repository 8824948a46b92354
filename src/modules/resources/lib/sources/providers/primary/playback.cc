// SitePlayback: the last step of the primary source's playback road. resolve turns the picked address into
// a playback record: a site title page plays its first player page, a site player page goes to the stream
// resolver, any other address plays directly with the headers Kodi must send; the record then gets the
// linking title's information and artwork when its details are at hand, and Kodi's protocol options.
// media_path, the media-suffix test of an address path, lives in the site engine and is shared with the
// option pages.
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/http/url.h"
#include "engine/http/ascii.h"
#include "engine/site/addresses.h"
#include "engine/streams/candidates.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/providers/primary/policy.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::playback {

namespace {

// Values of the policy module, taken once when this module is loaded. Rebinding a name in policy
// afterwards doesn't reach resolve, which reads these references. refs() ties all four, so a new
// reference belongs in that list as well.
struct State {
  py::Ref site_hosts, player_paths, user_agent, protocol_options;
  auto refs() { return std::tie(site_hosts, player_paths, user_agent, protocol_options); }
};

// Empty because init keeps the collaborators as attributes of the Python object. resolve reads
// them back by name on each call, so an attribute replaced from Python takes effect at the next
// resolve.
struct Playback {};
using Self = py::Instance<Playback>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }

const py::Signature media_path_signature("media_path", "path");
// The type is checked first, so anything but a str is a TypeError and never reaches the engine's
// suffix test.
py::Ref media_path_function(PyObject*, const py::Arguments& args) {
  if (!PyUnicode_Check(args[0])) py::raise(PyExc_TypeError, "media_path() argument must be str");
  return py::boolean(engine::site::media_path(py::utf8_keeping_surrogates(args[0])));
}

const py::Signature init_signature("SitePlayback", "client, resolver, repository, pages, base_url");
// The session is read from the client once, here, and a session given to the client later isn't
// seen. The client's transport is different: resolve reads its verify_ssl anew for each record.
void init(Self& self, const py::Arguments& args) {
  PyObject* object = self.object();
  py::set_attr(object, "client", args[0]);
  py::set_attr(object, "session", py::attr(args[0], "session").get());
  py::set_attr(object, "resolver", args[1]);
  py::set_attr(object, "repository", args[2]);
  py::set_attr(object, "pages", args[3]);
  py::set_attr(object, "base_url", args[4]);
}

// The parts of an address that resolve tells addresses apart by: the host name (lower case, without user
// information and port; empty when there is none) and the path.
struct Parts {
  // The scheme is kept as well because resolve accepts only http and https.
  std::string scheme, host, path;
};

// An address the splitter refuses gives nullopt instead of an exception. resolve turns that into
// its own "Invalid video URL", both for the address it was given and for the first player address
// of a title.
std::optional<Parts> split(PyObject* url) {
  try {
    engine::http::UrlParts parts = engine::http::urlsplit(py::utf8_keeping_surrogates(url));
    return Parts{parts.scheme, parts.hostname().value_or(""), parts.path};
  } catch (const engine::Error&) {
    return std::nullopt;
  }
}

// Membership is by the whole text: a subdomain of a listed host or a longer path below a listed
// one doesn't match. PySet_Contains answers 1, 0, or -1 with a Python error set, and the -1 must
// be raised before the result is used as a bool.
bool in_set(const py::Ref& set, std::string_view text) {
  int found = PySet_Contains(set.get(), py::text_keeping_surrogates(text).get());
  if (found < 0) py::rethrow();
  return found;
}

// Builds the record for an address that needs no resolver. It makes no check of its own, so
// resolve must have split the address already. "info", "art" and "protocol_options" are added
// later by resolve, for this record and the resolver's alike.
py::Ref direct_record(Self& self, const State& state, PyObject* video_url, const Parts& parts, PyObject* referer) {
  py::Ref headers = py::new_dict();
  // "identity" asks the server to send the body without compression.
  py::set_item(headers.get(), py::text("Accept-Encoding").get(), py::text("identity").get());
  py::set_item(headers.get(), py::text("User-Agent").get(), state.user_agent.get());
  // An empty referer falls back to base_url. The temporary reference to that attribute lives until
  // the end of this whole expression, so the pointer is still valid inside set_item.
  py::set_item(headers.get(), py::text("Referer").get(),
               py::truthy(referer) ? referer : py::attr(self.object(), "base_url").get());
  py::Ref jar = py::attr(py::attr(self.object(), "session").get(), "cookies");
  // The jar is asked for the cookies of this very address. When it has none, the Cookie header is
  // left out rather than sent empty.
  py::Ref cookie = py::call_method(jar.get(), "cookie_header", {video_url});
  if (py::truthy(cookie.get())) py::set_item(headers.get(), py::text("Cookie").get(), cookie.get());
  // Only the path is tested, in lower case, so a query doesn't hide the suffix:
  // "/tv/INDEX.M3U8?x=1" has the path "/tv/INDEX.M3U8" and counts as a playlist, while
  // "/tv/a.m3u8/b" doesn't. Any other path gets None as its MIME type.
  const bool playlist = engine::http::ascii_lowered(parts.path).ends_with(".m3u8");
  py::Ref record = py::new_dict();
  py::set_item(record.get(), py::text("url").get(), video_url);
  py::set_item(record.get(), py::text("headers").get(), headers.get());
  py::set_item(record.get(), py::text("mime_type").get(), playlist ? py::text(engine::streams::kPlaylistMimeType).get() : Py_None);
  py::set_item(record.get(), py::text("is_live").get(), Py_False);
  return record;
}

const py::Signature resolve_signature("resolve", "video_url, referer=");
// video_url and parts always describe the same address and are replaced together. data and
// parent_url describe the page that links to it: data stays None and parent_url empty when there
// is neither a title page nor a referer.
py::Ref resolve(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* object = self.object();
  py::Ref video_url = py::Ref::borrow(args[0]);
  // A missing referer and None both become the empty text, so the later tests need only ask
  // whether it is true.
  py::Ref referer = args.given(1) && args[1] != Py_None ? py::Ref::borrow(args[1]) : py::text("");
  if (!PyUnicode_Check(video_url.get()) || PyUnicode_GET_LENGTH(video_url.get()) == 0) {
    py::raise(PyExc_ValueError, "Video URL is required");
  }
  std::optional<Parts> parts = split(video_url.get());
  if (!parts || (parts->scheme != "http" && parts->scheme != "https") || parts->host.empty() ||
      policy::is_adult(video_url.get())) {
    py::raise(PyExc_ValueError, "Invalid video URL");
  }

  py::Ref repository = py::attr(object, "repository");
  py::Ref data = py::none();
  py::Ref parent_url = py::text("");
  bool site_host = in_set(state.site_hosts, parts->host);
  // A site address that is neither a player path nor a media file is taken for a title page. The
  // player paths and media files of the site host go on to the referer branch, as do the addresses
  // of other hosts.
  if (site_host && !in_set(state.player_paths, parts->path) && !engine::site::media_path(parts->path)) {
    parent_url = policy::site_url(video_url.get());
    py::Ref page_referer = py::truthy(referer.get()) ? referer : py::attr(object, "base_url");
    data = py::call_method(repository.get(), "details_data", {parent_url.get(), page_referer.get()});
    py::Ref players = py::item(data.get(), py::text("players").get());
    // Without a player page there is nothing to play here. For such a title playback_choices
    // offers its content items instead, and the user has to pick one first.
    if (!py::truthy(players.get())) py::raise(PyExc_ValueError, "Select a linked playback option first");
    // The first player page replaces the address, so it must be split again: the choice between
    // resolver and direct playback below has to judge the new address, not the title page's.
    video_url = py::Ref::check(PySequence_GetItem(players.get(), 0));
    parts = split(video_url.get());
    if (!parts) py::raise(PyExc_ValueError, "Invalid video URL");
  } else if (py::truthy(referer.get())) {
    // Only details the repository already has are asked for on this branch. A false answer just
    // leaves the record without information and artwork, but a referer that the site-link rule
    // refuses ends resolve with its ValueError.
    parent_url = policy::site_url(referer.get());
    data = py::call_method(repository.get(), "cached_details", {parent_url.get()});
  }

  py::Ref playback;
  // Path and host must both match: a player path on a foreign host is played directly. *parts
  // below is always set, since both places that split an address raise on nullopt.
  if (in_set(state.player_paths, parts->path) && in_set(state.site_hosts, parts->host)) {
    // The player address passes the site-link rule before it reaches the resolver, as every site address
    // does before it is requested (user information, control characters and adult addresses are refused).
    py::Ref player_url = policy::site_url(video_url.get());
    playback = py::call_method(py::attr(object, "resolver").get(), "resolve", {player_url.get(), parent_url.get()});
  } else {
    playback = direct_record(self, state, video_url.get(), *parts, referer.get());
  }

  // Skips None and an empty mapping alike. Otherwise "info" and "art" replace whatever the
  // resolver put under these keys.
  if (py::truthy(data.get())) {
    py::set_item(playback.get(), py::text("info").get(), py::item(data.get(), py::text("info").get()).get());
    py::Ref pages = py::attr(object, "pages");
    py::Ref art = py::new_dict();
    py::Ref entries = py::call_method(py::item(data.get(), py::text("art").get()).get(), "items");
    py::Ref iterator = py::Ref::check(PyObject_GetIter(entries.get()));
    while (py::Ref entry = py::Ref::steal(PyIter_Next(iterator.get()))) {
      py::Ref pair = py::Ref::check(PySequence_Tuple(entry.get()));
      if (PyTuple_GET_SIZE(pair.get()) != 2) py::raise(PyExc_ValueError, "art items must be pairs");
      PyObject* value = PyTuple_GET_ITEM(pair.get(), 1);
      // An artwork kind without an address is dropped, not stored empty. value is borrowed from
      // pair, which keeps it alive for the call below.
      if (!py::truthy(value)) continue;
      py::set_item(art.get(), PyTuple_GET_ITEM(pair.get(), 0),
                   py::call_method(pages.get(), "art_url", {value, parent_url.get()}).get());
    }
    // PyIter_Next returns null both at the end and on an error; only this test tells them apart.
    if (PyErr_Occurred()) py::rethrow();
    py::set_item(playback.get(), py::text("art").get(), art.get());
  }
  // Read last and on every call, so each record carries the switch's present value. A verify_ssl
  // of None makes kodi_protocol_options use the configured transport's.
  py::Ref verify = py::attr(py::attr(py::attr(object, "client").get(), "transport").get(), "verify_ssl");
  py::set_item(playback.get(), py::text("protocol_options").get(), py::call(state.protocol_options.get(), {verify.get()}).get());
  return playback;
}

PyMethodDef methods[] = {
    py::method<Playback, resolve_signature, resolve>("resolve"),
    {},
};

// CPython keeps pointers into this table, so it has static storage, and the empty entry marks its
// end.
PyMethodDef functions[] = {
    py::function<media_path_signature, media_path_function>("media_path"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.site_hosts = module.add_imported(1, "policy", "SITE_HOSTS");
  state.player_paths = module.add_imported(1, "policy", "PLAYER_PATHS");
  state.user_agent = module.add_imported(1, "policy", "USER_AGENT");
  state.protocol_options = py::import_relative(module.module, 1, "policy", "kodi_protocol_options");
  module.add_functions(functions);
  module.add("SitePlayback", py::TypeSpec<Playback>("resources.lib.sources.providers.primary.playback.SitePlayback", true)
                                 .slot(Py_tp_init, py::initializer<Playback, init_signature, init>())
                                 .methods(methods)
                                 .create(module.module));
}

}  // namespace

// The definition is built at the first call, and later calls return the same pointer. Python
// refers to it for as long as the module exists, hence the static.
PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.playback");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::playback
