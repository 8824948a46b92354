// PagePresenter: the last step of every directory page of the primary source. build completes the item
// records in place (single videos become play entries, the page's referer, the next request's parameters,
// a stable identifier, artwork addresses with the Kodi header suffix) and returns the page record;
// art_url gives one image address its suffix. The rules that need no Python live in the site engine.
#include <map>
#include <utility>

#include "engine/site/presentation.h"
#include "modules/definitions.h"
#include "modules/resources/lib/sources/providers/primary/policy.h"
#include "modules/resources/lib/sources/shared/text_rules.h"
#include "py/call.h"
#include "py/fields.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::presentation {

namespace {

namespace site = engine::site;

// The item keys build reads and writes, interned once; the order of the first eight is the order in which
// they are copied into the parameters.
enum Key : Py_ssize_t {
  // Each enumerator is the index of its text in the tuple that body builds, so a key added or
  // moved here must be added or moved there too.
  kUrl, kOffset, kGroup, kQuery, kPage, kScope, kReferer, kCatalogUrls,
  kAction, kInfo, kMediatype, kIsVideo, kParams, kName, kId, kArt, kThumb, kPrompt, kSource, kTarget,
  kTitle, kItems, kContent, kVerifySsl, kSession,
};
// Covers kUrl to kCatalogUrls. A key inserted among them without raising this number would push
// kCatalogUrls out of the copied range.
constexpr Py_ssize_t kParameterKeys = 8;

struct State {
  py::Ref keys, vod_home, protocol_options, presenter_type;
  auto refs() { return std::tie(keys, vod_home, protocol_options, presenter_type); }
};

// No C++ data: session and verify_ssl are fields that init sets through set_field.
struct Presenter {};
using Self = py::Instance<Presenter>;

const State& state_of(Self& self) { return py::state_of<State>(self.module); }
using py::key;

const py::Signature init_signature("PagePresenter", "session, *, verify_ssl=");
// verify_ssl can only be passed by keyword. When it is left out the field is None, and
// kodi_protocol_options then falls back to the configured transport's switch.
void init(Self& self, const py::Arguments& args) {
  py::set_field<State>(self, kVerifySsl, args.given(1) ? args[1] : Py_None);
  py::set_field<State>(self, kSession, args[0]);
}

// What one art_url or one build fixes for all its artwork: the protocol options of the presenter's switch,
// and the addresses made so far, by address and referer text.
struct Artwork {
  // Names and values as plain text, ready to be written into each address.
  std::vector<engine::form::Field> options;
  py::Ref jar;  // the session's cookie jar, looked up at the first address
  // The referer is part of the key because it is written into the finished address: one image
  // shown under two referers needs two entries.
  std::map<std::pair<std::string, std::string>, py::Ref> made;
};

// Asks for the protocol options once, so all artwork of one build agrees even if the switch
// changes meanwhile.
Artwork artwork_of(Self& self) {
  const State& state = state_of(self);
  py::Ref verify = py::field<State>(self, kVerifySsl);
  py::Ref options = py::call(state.protocol_options.get(), {verify.get()});
  Artwork artwork;
  PyObject* name;
  PyObject* value;
  // PyDict_Next needs position to start at 0 and lends its name and value; options keeps them
  // alive during the loop.
  for (Py_ssize_t position = 0; PyDict_Next(options.get(), &position, &name, &value);) {
    artwork.options.push_back({shared::text::key_form(name), shared::text::key_form(value)});
  }
  return artwork;
}

py::Ref art_address(Self& self, Artwork& artwork, PyObject* url, PyObject* referer) {
  // None and false values give an empty text, before the jar or the map is touched.
  if (url == Py_None || !py::truthy(url)) return py::text("");
  // The result is copied into its own string here, since the converted text it is made from ends
  // with this statement.
  std::string target(site::artwork_target(py::utf8_keeping_surrogates(url)));
  std::string referer_text = shared::text::key_form(referer);
  auto made = artwork.made.find({target, referer_text});
  if (made != artwork.made.end()) return made->second;
  // Looked up only when an address really has to be made, so a page without artwork never touches
  // the session.
  if (!artwork.jar) {
    py::Ref session = py::field<State>(self, kSession);
    artwork.jar = py::attr(session.get(), "cookies");
  }
  // The jar prepares the address as a request would (and refuses what a request would refuse); its cookies
  // go only to https addresses on the site's own hosts.
  py::Ref header = py::call_method(artwork.jar.get(), "cookie_header", {py::text_keeping_surrogates(target).get()});
  // Stays empty for an address that may not carry the site's cookies, even when the jar returned
  // some.
  std::string cookie;
  if (policy::site_rules().carries_site_cookies(target) && py::truthy(header.get())) {
    cookie = shared::text::key_form(header.get());
  }
  py::Ref address = py::text_keeping_surrogates(site::artwork_address(target, referer_text, artwork.options, cookie));
  // target and referer_text are moved into the key, so this has to follow their last use in
  // artwork_address.
  artwork.made.emplace(std::make_pair(std::move(target), std::move(referer_text)), address);
  return address;
}

const py::Signature art_url_signature("art_url", "url, referer");
// Each call starts with a new Artwork, so nothing is reused between calls; only build shares
// addresses, across all items of its page.
py::Ref art_url(Self& self, const py::Arguments& args) {
  Artwork artwork = artwork_of(self);
  return art_address(self, artwork, args[0], args[1]);
}

// Asks for the key, not for a true value: an entry holding None or an empty text counts as present
// and isn't overwritten.
bool has(PyObject* mapping, PyObject* name) { return py::contains(mapping, name); }

// Steps 1 to 8 of completing one item in place.
void complete(Self& self, const State& state, Artwork& artwork, PyObject* item, PyObject* page_referer) {
  py::Ref action = py::get(item, key(state, kAction));
  if (py::text_equals(action.get(), "details")) {
    py::Ref empty = py::new_dict();
    py::Ref info = py::get(item, key(state, kInfo), empty.get());
    py::Ref mediatype = py::get(info.get(), key(state, kMediatype));
    py::Ref catalog_urls = py::get(item, key(state, kCatalogUrls));
    // A "details" item opens a page only for a series or when it has catalogue addresses. With
    // mediatype "movie", or with none at all, it becomes "play" and is marked as a video. The
    // local action changes too, because the search test and the identifier below use it.
    if (!py::text_equals(mediatype.get(), "tvshow") && !py::truthy(catalog_urls.get())) {
      action = py::text("play");
      py::set_item(item, key(state, kAction), action.get());
      py::set_item(item, key(state, kIsVideo), Py_True);
    }
  }
  // Must come before the parameters are filled, since "referer" is one of the copied keys, and
  // before the artwork, which reads it without a default.
  if (!has(item, key(state, kReferer))) py::set_item(item, key(state, kReferer), page_referer);

  py::Ref empty = py::new_dict();
  py::Ref params = py::dict_of(py::get(item, key(state, kParams), empty.get()).get());
  for (Py_ssize_t i = 0; i < kParameterKeys; ++i) {
    PyObject* name = PyTuple_GET_ITEM(state.keys.get(), i);
    // Parameters already there win over the item's own fields: with url "a" and page 2 on the item
    // and url "b" in params, the result keeps "b" and gains page 2.
    if (has(item, name) && !has(params.get(), name)) py::set_item(params.get(), name, py::item(item, name).get());
  }
  // Only a search without its own prompt gets one, worded for channels when the scope is "tv".
  if (py::text_equals(action.get(), "search") && !has(params.get(), key(state, kPrompt))) {
    py::Ref scope = py::get(item, key(state, kScope));
    py::set_item(params.get(), key(state, kPrompt),
                 py::text(py::text_equals(scope.get(), "tv") ? "Pesquisar canal" : "Pesquisar no Pelmora").get());
  }
  py::set_item(item, key(state, kParams), params.get());

  // An identifier that is present is kept. A new one is made only now, when action and parameters
  // have their final values.
  if (!py::truthy(py::get(item, key(state, kId)).get())) {
    py::Ref identity = py::new_dict();
    PyObject* name;
    PyObject* value;
    for (Py_ssize_t position = 0; PyDict_Next(params.get(), &position, &name, &value);) {
      // These keys don't change what the item is: leaving them out gives the same identifier to an
      // item reached from another page or shown with another prompt.
      if (py::text_equals(name, "referer") || py::text_equals(name, "prompt") || py::text_equals(name, "source")) continue;
      if (PyDict_SetItem(identity.get(), name, value) < 0) py::rethrow();
    }
    py::Ref url = py::get(item, key(state, kUrl));
    // An item without an address is told apart by its name, which must then exist.
    py::Ref target = py::truthy(url.get()) ? url : py::item(item, key(state, kName));
    py::Ref record = py::new_dict();
    py::set_item(record.get(), key(state, kAction), action.get());
    py::set_item(record.get(), key(state, kParams), identity.get());
    py::set_item(record.get(), key(state, kTarget), target.get());
    // Sorted keys make the text independent of the order in which parameters were added. For a
    // "play" item with url "u" and referer "r", the record holds action "play", params with url
    // "u" alone, and target "u". Changing these options or the record's keys changes the
    // identifiers of items.
    std::string text = py::json::dumps(record.get(), {.ensure_ascii = false, .sort_keys = true});
    py::set_item(item, key(state, kId), py::text(site::item_identifier(text)).get());
  }

  py::Ref referer = py::item(item, key(state, kReferer));
  py::Ref no_art = py::new_dict();
  py::Ref art = py::get(item, key(state, kArt), no_art.get());
  py::Ref entries = py::call_method(art.get(), "items");
  // Finished addresses go into a new dictionary, which replaces the old one after the loop, so the
  // mapping being iterated isn't changed. Kinds with a false value are left out.
  py::Ref completed = py::new_dict();
  py::Ref iterator = py::Ref::check(PyObject_GetIter(entries.get()));
  while (py::Ref entry = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref pair = py::Ref::check(PySequence_Tuple(entry.get()));
    if (PyTuple_GET_SIZE(pair.get()) != 2) py::raise(PyExc_ValueError, "art items must be pairs");
    PyObject* value = PyTuple_GET_ITEM(pair.get(), 1);
    if (!py::truthy(value)) continue;
    py::set_item(completed.get(), PyTuple_GET_ITEM(pair.get(), 0), art_address(self, artwork, value, referer.get()).get());
  }
  if (PyErr_Occurred()) py::rethrow();
  py::set_item(item, key(state, kArt), completed.get());

  py::Ref thumb = py::get(item, key(state, kThumb));
  // Goes through the same Artwork, so a thumb equal to one of the art entries reuses the address
  // made above. A false thumb is left as it is.
  if (py::truthy(thumb.get())) {
    py::set_item(item, key(state, kThumb), art_address(self, artwork, thumb.get(), referer.get()).get());
  }
}

const py::Signature build_signature("build", "title, items, content=, referer=, **extra");
// The items are walked once and the same object is then put into the page, so it must be a
// container that can be read again, such as a list; a generator would arrive empty. If an item
// fails, the exception ends the build and the items before it stay changed.
py::Ref build(Self& self, const py::Arguments& args) {
  const State& state = state_of(self);
  PyObject* referer = args.given(3) ? args[3] : state.vod_home.get();
  Artwork artwork = artwork_of(self);
  py::Ref iterator = py::Ref::check(PyObject_GetIter(args[1]));
  while (py::Ref item = py::Ref::steal(PyIter_Next(iterator.get()))) {
    complete(self, state, artwork, item.get(), referer);
  }
  if (PyErr_Occurred()) py::rethrow();
  py::Ref page = py::new_dict();
  py::set_item(page.get(), key(state, kTitle), args[0]);
  py::set_item(page.get(), key(state, kItems), args[1]);
  py::set_item(page.get(), key(state, kContent), args.given(2) ? args[2] : py::text("videos").get());
  // Extra keywords are added last, as further fields of the page. They can't replace title, items
  // or content, which are named parameters and so never land among them.
  if (args.keywords() && PyDict_Update(page.get(), args.keywords().get()) < 0) py::rethrow();
  return page;
}

PyMethodDef methods[] = {
    py::method<Presenter, art_url_signature, art_url>("art_url"),
    py::method<Presenter, build_signature, build>("build"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  // Must list the texts in exactly the order of Key: "referer" is the seventh text because
  // kReferer is 6. A mismatch wouldn't fail here but would read and write wrong fields.
  state.keys = py::interned_texts({"url", "offset", "group", "query", "page", "scope", "referer", "catalog_urls",
                                   "action", "info", "mediatype", "is_video", "params", "name", "id", "art", "thumb",
                                   "prompt", "source", "target", "title", "items", "content", "verify_ssl",
                                   "session"});
  // Used by build as the referer when the caller gives none.
  state.vod_home = module.add_imported(1, "policy", "VOD_HOME");
  state.protocol_options = module.add_imported(1, "policy", "kodi_protocol_options");
  module.add_imported(1, "policy", "USER_AGENT");
  state.presenter_type = module.add_type(
      "PagePresenter",
      py::TypeSpec<Presenter>("resources.lib.sources.providers.primary.presentation.PagePresenter", true)
          .slot(Py_tp_init, py::initializer<Presenter, init_signature, init>())
          .methods(methods));
}

}  // namespace

// Later calls return the definition made by the first one.
PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.presentation");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::presentation
