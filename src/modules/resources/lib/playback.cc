// The address handed to Kodi's player: the stream address, "|" and the form-encoded request headers and
// protocol options (the Kodi header suffix), and the choice of the playback backend.
//
// The suffix's options are held in a dict: insertion-ordered, a name set again keeps its place and takes the
// new value, and names compare exactly (case included), as the suffix needs.
#include "modules/resources/lib/playback.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "engine/form/form.h"
#include "engine/http/ascii.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::playback {

namespace {

// Kodi receives these headers under their own names; any other header goes in as "!" and its name.
constexpr std::array<std::string_view, 11> kHeaderOptions = {
    "user-agent",    "cookie",        "referer",    "origin", "accept", "accept-language",
    "authorization", "cache-control", "connection", "range",  "pragma",
};

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (text == name) return true;
  }
  return false;
}

// name.lower() in UTF-8, with Python's full lower-casing (a non-ASCII letter may lower to ASCII).
std::string lower(PyObject* name) { return py::utf8_keeping_surrogates(py::call_method(name, "lower").get()); }

class Options {
 public:
  Options() : items_(py::new_dict()) {}

  void set(PyObject* name, PyObject* value) { py::set_item(items_.get(), name, value); }
  void set(const char* name, const char* value) { set(py::text(name).get(), py::text(value).get()); }

  // Adds the decoded pairs of a suffix, leaving out those whose lower-cased name is one of excluded.
  void add_decoded(std::string_view suffix, engine::form::Blanks blanks,
                   std::initializer_list<std::string_view> excluded = {}) {
    for (const auto& field : engine::form::decode(suffix, blanks)) {
      py::Ref name = py::text_keeping_surrogates(field.name);
      if (excluded.size() && is_one_of(lower(name.get()), excluded)) continue;
      set(name.get(), py::text_keeping_surrogates(field.value).get());
    }
  }

  // Removes every option whose lower-cased name is one of names; the others keep their order.
  void remove(std::initializer_list<std::string_view> names) {
    std::vector<py::Ref> doomed;
    for (const auto& [name, value] : entries()) {
      if (is_one_of(lower(name.get()), names)) doomed.push_back(name);
    }
    for (const py::Ref& name : doomed) py::discard(items_.get(), name.get());
  }

  // Sets every pair of a mapping, in its order; None (a missing mapping) sets nothing.
  template <class Rename>
  void set_all(const py::Ref& mapping, Rename rename) {
    if (mapping.is(Py_None)) return;
    // A list of our own: items() of a mapping may hand back a list it keeps, which a name's lower() (run by
    // rename) can then change.
    py::Ref items = py::Ref::check(PySequence_List(py::Ref::check(PyMapping_Items(mapping.get())).get()));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
      PyObject* item = PyList_GET_ITEM(items.get(), i);
      if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) py::raise(PyExc_TypeError, "mapping items must be pairs");
      py::Ref name = rename(PyTuple_GET_ITEM(item, 0));
      if (name) set(name.get(), PyTuple_GET_ITEM(item, 1));
    }
  }

  std::string encode() const {
    std::vector<engine::form::Field> fields;
    for (const auto& [name, value] : entries()) fields.push_back({py::form_text(name.get()), py::form_text(value.get())});
    return engine::form::encode(fields);
  }

 private:
  std::vector<std::pair<py::Ref, py::Ref>> entries() const {
    std::vector<std::pair<py::Ref, py::Ref>> result;
    Py_ssize_t position = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(items_.get(), &position, &name, &value)) result.emplace_back(py::Ref::borrow(name), py::Ref::borrow(value));
    return result;
  }

  py::Ref items_;
};

// The option name of a record's header, or an empty Ref for Accept-Encoding, which Kodi must not pass on.
py::Ref header_option(PyObject* name) {
  std::string lowered = lower(name);
  std::string_view bare = lowered;
  bare.remove_prefix(std::min(bare.find_first_not_of('!'), bare.size()));
  if (bare == "accept-encoding") return {};
  bool own_name = std::find(kHeaderOptions.begin(), kHeaderOptions.end(), lowered) != kHeaderOptions.end();
  if (own_name || py::utf8_keeping_surrogates(name).starts_with('!')) return py::Ref::borrow(name);
  return py::Ref::check(PyUnicode_Concat(py::text("!").get(), name));
}

// address "|" suffix, for a text split at its first "|".
py::Ref join(std::string_view address, const std::string& suffix) {
  std::string joined(address);
  joined += '|';
  joined += suffix;
  return py::text_keeping_surrogates(joined);
}

// The URL scheme as urlsplit reads it: the text before the first ":" when it is a letter followed by letters,
// digits, "+", "-" or "."; else none (empty).
std::string_view scheme(std::string_view address) {
  std::size_t colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!is_letter(address[0])) return {};
  for (char c : address.substr(0, colon)) {
    if (!is_letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return address.substr(0, colon);
}

struct Split {
  std::string_view address;
  std::string_view suffix;
};
Split split_at_bar(std::string_view url) {
  std::size_t bar = url.find('|');
  if (bar == std::string_view::npos) return {url, {}};
  return {url.substr(0, bar), url.substr(bar + 1)};
}

const py::Signature playback_url_signature("playback_url", "playback");
py::Ref playback_url_function(PyObject*, const py::Arguments& args) { return playback_url(args[0]); }

const py::Signature native_playback_url_signature("native_playback_url", "video_url");
py::Ref native_playback_url_function(PyObject*, const py::Arguments& args) { return native_playback_url(args[0]); }

const py::Signature select_backend_signature("select_backend", "requested, preferred, available");
py::Ref select_backend_function(PyObject*, const py::Arguments& args) {
  return select_backend(args[0], args[1], args[2]);
}

PyMethodDef functions[] = {
    py::function<playback_url_signature, playback_url_function>("playback_url"),
    py::function<native_playback_url_signature, native_playback_url_function>("native_playback_url"),
    py::function<select_backend_signature, select_backend_function>("select_backend"),
    {},
};

void body(py::ModuleBody<py::NoState>& module) {
  py::Ref names = py::new_list();
  for (std::string_view name : kHeaderOptions) {
    py::append(names.get(), py::text(name).get());
  }
  module.add("HTTP_HEADER_OPTIONS", py::Ref::check(PyFrozenSet_New(names.get())));
  module.add_functions(functions);
}

}  // namespace

py::Ref playback_url(PyObject* playback) {
  std::string url = py::utf8_keeping_surrogates(py::item(playback, py::text("url").get()).get());
  auto [address, old_suffix] = split_at_bar(url);
  Options options;
  options.add_decoded(old_suffix, engine::form::Blanks::drop);
  options.set_all(py::get(playback, py::text("headers").get()), header_option);
  options.remove({"accept-encoding", "acceptencoding", "encoding"});
  options.set("acceptencoding", "identity");
  options.set("!Accept-Encoding", "identity");
  options.set_all(py::get(playback, py::text("protocol_options").get()), [](PyObject* name) { return py::Ref::borrow(name); });
  return join(address, options.encode());
}

py::Ref native_playback_url(PyObject* video_url) {
  std::string url = py::utf8_keeping_surrogates(video_url);
  auto [address, suffix] = split_at_bar(url);
  std::string address_scheme = engine::http::ascii_lowered(scheme(address));
  if (address_scheme != "http" && address_scheme != "https") {
    return py::Ref::borrow(video_url);
  }
  Options options;
  options.add_decoded(suffix, engine::form::Blanks::keep,
                      {"accept-encoding", "acceptencoding", "encoding", "connection", "keep-alive"});
  options.set("acceptencoding", "identity");
  options.set("Connection", "close");
  return join(address, options.encode());
}

py::Ref select_backend(PyObject* requested, PyObject* preferred, PyObject* available) {
  if (!py::text_equals(requested, "auto") && !py::text_equals(requested, "native") &&
      !py::text_equals(requested, "ffmpegdirect")) {
    py::raise(PyExc_ValueError, "Unknown playback backend");
  }
  bool prefers_ffmpeg = py::text_equals(preferred, "ffmpegdirect");
  if (!prefers_ffmpeg && !py::text_equals(preferred, "native")) {
    py::raise(PyExc_ValueError, "Unknown configured playback backend");
  }
  return py::text(prefers_ffmpeg && py::truthy(available) ? "ffmpegdirect" : "native");
}

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<py::NoState, body>("resources.lib.playback");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::playback
