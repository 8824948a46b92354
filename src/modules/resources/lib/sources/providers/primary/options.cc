// ContentOptions: the primary source's option handling on the playback road. prepare_options gives each
// option of a batch its referer and labels an option whose link text says nothing with the title of the
// site page it leads to; playback_choices tells whether a picked address is played as it is or leads to a
// page of further choices (a listing, the player pages of a title, a title's content items) and builds that
// page. What an address is comes from the site engine; records come from the repository and pages from the
// presenter, both called through the Python protocol.
#include <string>

#include "engine/error.h"
#include "engine/http/url.h"
#include "engine/site/addresses.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/providers/primary/policy.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/fields.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::options {

namespace {

namespace site = engine::site;

// The attribute and key names, interned once.
enum Key : Py_ssize_t {
  kRepository, kPages, kBaseUrl, kUrl, kLabel, kLanguage, kReferer, kNeedsTitle, kTitle, kPlayers, kItems,
  kCategories, kNextUrl, kName,
};

struct State {
  py::Ref keys, vod_home, request_exception, options_type;
  auto refs() { return std::tie(keys, vod_home, request_exception, options_type); }
};

struct Options {};
using Self = py::Instance<Options>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }
using py::key;

// The label of a choice without a usable name: "Opção " and its 1-based position.
py::Ref position_label(Py_ssize_t index) { return py::text("Opção " + std::to_string(index + 1)); }

// The address split as urlsplit splits it; what the splitter refuses is its ValueError.
engine::http::UrlParts split(PyObject* url) {
  try {
    return engine::http::urlsplit(py::utf8_keeping_surrogates(url));
  } catch (const engine::Error& error) {
    py::raise(PyExc_ValueError, error.what());
  }
}

site::AddressKind kind_of(const engine::http::UrlParts& parts) {
  return site::address_kind(policy::site_rules(), parts.hostname().value_or(""), parts.path);
}

// The given referer, or base_url when it is empty (none counts as empty).
py::Ref referer_or_base(Self& self, PyObject* referer) {
  return py::truthy(referer) ? py::Ref::borrow(referer) : py::field<State>(self, kBaseUrl);
}

const py::Signature init_signature("ContentOptions", "repository, pages");
void init(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref base = py::attr(args[0], key(state, kBaseUrl));
  py::set_field<State>(self, kRepository, args[0]);
  py::set_field<State>(self, kPages, args[1]);
  py::set_field<State>(self, kBaseUrl, base.get());
}

// --- prepare_options ---

// The batch as a list of its options, after checking that it is a list of dictionaries with text under
// "label" and "url"; ValueError otherwise, before any option is touched.
py::Ref checked_batch(const State& state, PyObject* options) {
  if (!PyList_Check(options)) py::raise(PyExc_ValueError, "Invalid content options");
  py::Ref batch = py::Ref::check(PySequence_List(options));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(batch.get()); ++i) {
    PyObject* option = PyList_GET_ITEM(batch.get(), i);
    if (!PyDict_Check(option) || !PyUnicode_Check(py::get(option, key(state, kLabel)).get()) ||
        !PyUnicode_Check(py::get(option, key(state, kUrl)).get())) {
      py::raise(PyExc_ValueError, "Invalid content options");
    }
  }
  return batch;
}

// Labels the option with the title of the page it leads to, and its language when the title names one. A
// lookup that fails with a request error or a value error, or a page without a title, leaves the option
// labelled by its position.
void describe(Self& self, const State& state, PyObject* option, Py_ssize_t index) {
  py::Ref title;
  try {
    py::Ref data = py::call_method(py::field<State>(self, kRepository).get(), "details_data",
                                   {py::item(option, key(state, kUrl)).get(), py::item(option, key(state, kReferer)).get()});
    title = py::item(data.get(), key(state, kTitle));
  } catch (const py::Error& error) {
    if (!error.matches(state.request_exception.get()) && !error.matches(PyExc_ValueError)) throw;
  }
  if (!title || !py::truthy(title.get())) {
    py::set_item(option, key(state, kLabel), position_label(index).get());
    return;
  }
  py::set_item(option, key(state, kLabel), title.get());
  std::string_view language = shared::text::language_label(shared::text::key_form(title.get()));
  py::Ref value = !language.empty() ? py::text(language) : py::get(option, key(state, kLanguage), py::text("").get());
  py::set_item(option, key(state, kLanguage), value.get());
}

const py::Signature prepare_signature("prepare_options", "options, referer");
py::Ref prepare_options(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  py::Ref fallback = referer_or_base(self, args[1]);
  py::Ref batch = checked_batch(state, args[0]);
  Py_ssize_t count = PyList_GET_SIZE(batch.get());
  py::Ref result = py::new_list();
  for (Py_ssize_t index = 0; index < count; ++index) {
    py::Ref option = py::dict_of(PyList_GET_ITEM(batch.get(), index));
    if (!py::truthy(py::get(option.get(), key(state, kReferer)).get())) {
      py::set_item(option.get(), key(state, kReferer), fallback.get());
    }
    bool page = kind_of(split(py::item(option.get(), key(state, kUrl)).get())) == site::AddressKind::kTitlePage;
    if (count > 1 && py::truthy(py::get(option.get(), key(state, kNeedsTitle)).get()) && page) {
      describe(self, state, option.get(), index);
    }
    py::append(result.get(), option.get());
  }
  return result;
}

// --- playback_choices ---

// Gives every entry without a "referer" key the page's address; an entry with the key keeps its value.
void fill_referers(const State& state, PyObject* entries, PyObject* url) {
  py::Ref iterator = py::Ref::check(PyObject_GetIter(entries));
  while (py::Ref entry = py::Ref::steal(PyIter_Next(iterator.get()))) {
    if (!py::contains(entry.get(), key(state, kReferer))) py::set_item(entry.get(), key(state, kReferer), url);
  }
  if (PyErr_Occurred()) py::rethrow();
}

py::Ref build_page(Self& self, PyObject* title, PyObject* entries, PyObject* url) {
  py::Ref referer = py::keywords({{"referer", url}});
  return py::call_method(py::field<State>(self, kPages).get(), "build", {title, entries}, referer.get());
}

// A listing: its sub-categories, then its titles, then the next-page entry when there is a next page.
py::Ref listing_choices(Self& self, const State& state, PyObject* url, PyObject* referer) {
  py::Ref page = py::call_method(py::field<State>(self, kRepository).get(), "listing", {url, referer});
  py::Ref entries = py::Ref::check(PySequence_List(py::item(page.get(), key(state, kCategories)).get()));
  py::Ref titles = py::Ref::check(PySequence_List(py::item(page.get(), key(state, kItems)).get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(titles.get()); ++i) py::append(entries.get(), PyList_GET_ITEM(titles.get(), i));
  py::Ref next = py::get(page.get(), key(state, kNextUrl));
  if (py::truthy(next.get())) {
    py::Ref entry = py::new_dict();
    py::set_item(entry.get(), key(state, kName), py::text("Próxima página").get());
    py::set_item(entry.get(), key(state, kUrl), next.get());
    py::append(entries.get(), entry.get());
  }
  fill_referers(state, entries.get(), url);
  return build_page(self, py::item(page.get(), key(state, kTitle)).get(), entries.get(), url);
}

// A title page: none for one player page (playback turns the page into it), a page of numbered player
// entries for several, else the page's content items.
py::Ref title_choices(Self& self, const State& state, PyObject* url, PyObject* referer) {
  py::Ref data = py::call_method(py::field<State>(self, kRepository).get(), "details_data", {url, referer});
  py::Ref players = py::item(data.get(), key(state, kPlayers));
  if (py::truthy(players.get())) {
    py::Ref addresses = py::Ref::check(PySequence_List(players.get()));
    Py_ssize_t count = PyList_GET_SIZE(addresses.get());
    if (count == 1) return py::none();
    py::Ref entries = py::new_list();
    for (Py_ssize_t i = 0; i < count; ++i) {
      py::Ref entry = py::new_dict();
      py::set_item(entry.get(), key(state, kName), position_label(i).get());
      py::set_item(entry.get(), key(state, kUrl), PyList_GET_ITEM(addresses.get(), i));
      py::set_item(entry.get(), key(state, kReferer), url);
      py::append(entries.get(), entry.get());
    }
    return build_page(self, py::item(data.get(), key(state, kTitle)).get(), entries.get(), url);
  }
  py::Ref items = py::item(data.get(), key(state, kItems));
  if (!py::truthy(items.get())) py::raise(PyExc_ValueError, "Playable content or linked options were not found");
  fill_referers(state, items.get(), url);
  return build_page(self, py::item(data.get(), key(state, kTitle)).get(), items.get(), url);
}

const py::Signature choices_signature("playback_choices", "video_url, referer=");
py::Ref playback_choices(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* video_url = args[0];
  if (!PyUnicode_Check(video_url) || PyUnicode_GET_LENGTH(video_url) == 0) {
    py::raise(PyExc_ValueError, "Video URL is required");
  }
  engine::http::UrlParts parts = split(video_url);
  std::optional<std::string> host = parts.hostname();
  if ((parts.scheme != "http" && parts.scheme != "https") || !host || host->empty() || policy::is_adult(video_url)) {
    py::raise(PyExc_ValueError, "Invalid video URL");
  }
  site::AddressKind kind = kind_of(parts);
  if (kind != site::AddressKind::kListing && kind != site::AddressKind::kTitlePage) return py::none();
  py::Ref url = policy::site_url(video_url);
  py::Ref referer = referer_or_base(self, args.given(1) ? args[1] : state.vod_home.get());
  if (kind == site::AddressKind::kListing) return listing_choices(self, state, url.get(), referer.get());
  return title_choices(self, state, url.get(), referer.get());
}

PyMethodDef methods[] = {
    py::method<Options, prepare_signature, prepare_options>("prepare_options"),
    py::method<Options, choices_signature, playback_choices>("playback_choices"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.keys = py::interned_texts({"repository", "pages", "base_url", "url", "label", "language", "referer",
                                   "needs_title", "title", "players", "items", "categories", "next_url", "name"});
  state.vod_home = py::import_relative(module.module, 1, "policy", "VOD_HOME");
  state.request_exception = py::import_relative(module.module, 3, "shared.http", "RequestException");
  state.options_type =
      module.add_type("ContentOptions", py::TypeSpec<Options>("resources.lib.sources.providers.primary.options.ContentOptions", true)
                                            .slot(Py_tp_init, py::initializer<Options, init_signature, init>())
                                            .methods(methods));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.options");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::options
