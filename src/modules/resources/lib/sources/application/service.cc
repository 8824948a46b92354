// PelmoraAPI: the one door from the plugin entry and the router to the content sources. It resolves a
// request's source id, creates each source once on first use (with its own profile sub-folder), stamps
// every page, item, item parameters, variant, option and playback record that leaves a source with the id
// of its registered source, and closes all sources at the end of the request. Callers' and sources'
// dicts are never changed: stamps go on new dicts.
#include <optional>
#include <vector>

#include "modules/definitions.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::application::service {

namespace {

// Indexes into State::keys. The list of texts in body follows the same order, so a new name has to
// go in at the same place in both.
enum Key { kSource, kParams, kVariants, kItems, kReferer, kSourceHome, kEmpty, kPelmora, kVideos };

struct State {
  py::Ref default_registry;
  py::Ref default_layout;
  py::Ref keys;  // interned, in the order of Key
  auto refs() { return std::tie(default_registry, default_layout, keys); }
  // PyTuple_GET_ITEM checks no bounds and gives a borrowed pointer, valid as long as the keys
  // tuple lives, so callers never release it.
  PyObject* key(Key which) const { return PyTuple_GET_ITEM(keys.get(), which); }
};

// State of one facade. Each field starts as a real Python object, so the getters have something to
// return even before initialize has run.
struct Api {
  py::Ref registry = py::none();
  py::Ref layout = py::none();
  py::Ref default_source_id = py::text("");
  py::Ref profile_path = py::none();
  py::Ref session = py::none();
  py::Ref sources = py::new_dict();  // id -> live source, in creation order
  auto refs() { return std::tie(registry, layout, default_source_id, profile_path, session, sources); }
};
using Self = py::Instance<Api>;

const State& state(Self& self) { return py::state_of<State>(self.module); }
// An argument left out is a null pointer and becomes the interned kEmpty. A passed None is not
// null and goes on as None, which source_info_for also takes as no id because None is false.
PyObject* or_empty(Self& self, PyObject* text) { return text ? text : state(self).key(kEmpty); }

// The registry has to be in place first, since the default source is selected from it. No source
// is created here: that waits for get_source.
void initialize(Self& self, const py::Arguments& args) {
  const State& keys = state(self);
  // None counts the same as left out: both lead to a call of the default factory. A passed object
  // is shared with the caller, not copied.
  self.value.registry = args[1] && args[1] != Py_None ? py::Ref::borrow(args[1]) : py::call(keys.default_registry.get());
  self.value.layout = args[2] && args[2] != Py_None ? py::Ref::borrow(args[2]) : py::call(keys.default_layout.get());
  // The id is read back from the record that select returns, so what is kept is the registry's own
  // id and not the text that was passed in.
  py::Ref saved = py::call_method(self.value.registry.get(), "select", {or_empty(self, args[0])});
  self.value.default_source_id = py::attr(saved.get(), "id");
  self.value.profile_path = py::Ref::borrow(args[3] ? args[3] : Py_None);
  self.value.session = py::Ref::borrow(args[4] ? args[4] : Py_None);
  self.value.sources = py::new_dict();
}

// The record of the source an id selects: an empty id means the default source; a non-empty id is
// selected strictly.
py::Ref source_info_for(Self& self, PyObject* source_id) {
  // With source_id "b" this calls select("b", strict=True). With None and a default of "a" it
  // calls select("a", strict=False).
  bool requested = py::truthy(source_id);
  PyObject* id = requested ? source_id : self.value.default_source_id.get();
  return py::call_method(self.value.registry.get(), "select", {id},
                         py::keywords({{"strict", requested ? Py_True : Py_False}}).get());
}

// Turns a requested id into the id on the registry's record, so stamps and the keys of the sources
// dict share one spelling. An error raised by select passes straight to the caller.
py::Ref stamp_id(Self& self, PyObject* source_id) { return py::attr(source_info_for(self, source_id).get(), "id"); }

// The live source of an id, created on first use. Creating it runs the source's code, which may call close:
// the source is then kept in the dict of live sources that close left (the one it will close next), as
// "self._sources[id] = create(...)" would.
py::Ref get_source(Self& self, PyObject* source_id) {
  // The dict is searched by the record's id, so two requests that the registry answers with the
  // same record share one live source.
  py::Ref id = stamp_id(self, source_id);
  if (!py::contains(self.value.sources.get(), id.get())) {
    py::Ref source = py::call_method(
        self.value.registry.get(), "create", {id.get()},
        py::keywords({{"profile_path", self.value.profile_path.get()}, {"session", self.value.session.get()},
                      {"strict", Py_True}})
            .get());
    py::set_item(self.value.sources.get(), id.get(), source.get());
  }
  return py::item(self.value.sources.get(), id.get());
}

// The first of the values that is true by its truth.
PyObject* first_true(std::initializer_list<PyObject*> values) {
  // The result is borrowed from the list, so the Refs behind the values must outlive its use.
  for (PyObject* value : values) {
    if (py::truthy(value)) return value;
  }
  // With no true value the last one is returned as it is, which is why callers put their fallback
  // last: None, None, "a" gives "a". The list must not be empty, since its last element is read
  // here.
  return *(values.end() - 1);
}

// A new page with every item bound by the layout and stamped, with its params and variants, by the id
// of a registered source: the item's own, else its params', else the owner's.
py::Ref stamped_page(Self& self, PyObject* page, PyObject* owner) {
  const State& keys = state(self);
  // A shallow copy: setting the source and the items below changes only the new dict, while the
  // page's other values stay shared with the original.
  py::Ref result = py::dict_of(page);
  // The page carries the owner just as it was passed; the items below carry ids that went through
  // stamp_id.
  py::set_item(result.get(), keys.key(kSource), owner);
  py::Ref items = py::item(page, keys.key(kItems));
  py::Ref stamped = py::new_list();
  py::Ref walk = py::Ref::check(PyObject_GetIter(items.get()));
  // One empty dict serves as the fallback for all items without params. It stays empty because
  // dict_of copies it before anything is set.
  py::Ref empty_params = py::new_dict();
  while (py::Ref element = py::Ref::steal(PyIter_Next(walk.get()))) {
    // The stamps are set directly on what bind returns, so bind has to give a mapping of its own
    // and not the source's element.
    py::Ref item = py::call_method(self.value.layout.get(), "bind", {element.get(), owner});
    py::Ref params = py::dict_of(py::get(item.get(), keys.key(kParams), empty_params.get()).get());
    py::Ref own = py::get(item.get(), keys.key(kSource));
    py::Ref nested = py::get(params.get(), keys.key(kSource));
    // An item without a source whose params name "b", on a page owned by "a", is stamped "b". Only
    // when neither names one does it get "a".
    py::Ref stamp = stamp_id(self, first_true({own.get(), nested.get(), owner}));
    py::set_item(item.get(), keys.key(kSource), stamp.get());
    // navigate reads the source from the params, so stamping them too sends a click on this item
    // back to the source that the item names.
    py::set_item(params.get(), keys.key(kSource), stamp.get());
    py::set_item(item.get(), keys.key(kParams), params.get());
    py::Ref variants = py::get(item.get(), keys.key(kVariants));
    // A missing, None or empty variants value is left as it is; no empty list is put in its place.
    if (py::truthy(variants.get())) {
      py::Ref copies = py::new_list();
      py::Ref each = py::Ref::check(PyObject_GetIter(variants.get()));
      while (py::Ref variant = py::Ref::steal(PyIter_Next(each.get()))) {
        py::Ref variant_source = py::get(variant.get(), keys.key(kSource));
        // The fallback is the item's stamp and not the page's owner: on a page of "a", an unmarked
        // variant of an item stamped "b" becomes "b".
        py::Ref variant_id = stamp_id(self, first_true({variant_source.get(), stamp.get()}));
        py::Ref copy = py::dict_of(variant.get());
        py::set_item(copy.get(), keys.key(kSource), variant_id.get());
        py::append(copies.get(), copy.get());
      }
      // PyIter_Next gives null both at the end and on an error. Without this check a failed walk
      // would pass for a shorter list of variants.
      if (PyErr_Occurred()) py::rethrow();
      py::set_item(item.get(), keys.key(kVariants), copies.get());
    }
    py::append(stamped.get(), item.get());
  }
  // The same check for the items: a source's iterator that raises must not end in a page that is
  // merely cut short.
  if (PyErr_Occurred()) py::rethrow();
  py::set_item(result.get(), keys.key(kItems), stamped.get());
  return result;
}

py::Ref page_method(Self& self, const py::Arguments& args) { return stamped_page(self, args[0], args[1]); }

// A layout with its own root replaces the source's home page, and then no live source is needed.
// Otherwise the layout's root_source, when set, overrides the id the caller asked for.
py::Ref home(Self& self, const py::Arguments& args) {
  const State& keys = state(self);
  py::Ref root = py::attr(self.value.layout.get(), "root");
  py::Ref root_source = py::attr(self.value.layout.get(), "root_source");
  bool has_root = py::truthy(root.get());
  // With no root, root_source "b" and source_id "a", the home page of "b" is shown. With a root,
  // root_source plays no part and the owner follows source_id.
  PyObject* requested = !has_root && py::truthy(root_source.get()) ? root_source.get() : or_empty(self, args[0]);
  py::Ref owner = stamp_id(self, requested);
  py::Ref page = has_root ? py::keywords({{"title", keys.key(kPelmora)}, {"content", keys.key(kVideos)},
                                          {"items", root.get()}})
                          : py::call_method(get_source(self, owner.get()).get(), "home");
  return stamped_page(self, page.get(), owner.get());
}

// The params alone choose the source; when they name none, the default source answers.
py::Ref navigate(Self& self, const py::Arguments& args) {
  const State& keys = state(self);
  PyObject* action = args[0];
  PyObject* params = args[1];
  py::Ref requested = py::get(params, keys.key(kSource), keys.key(kEmpty));
  py::Ref owner = stamp_id(self, requested.get());
  py::Ref source = get_source(self, owner.get());
  // The source_home action is handled here by calling the source's home without the params; other
  // actions reach the source's navigate with the caller's own params object.
  py::Ref page = py::equal(action, keys.key(kSourceHome)) ? py::call_method(source.get(), "home")
                                                      : py::call_method(source.get(), "navigate", {action, params});
  return stamped_page(self, page.get(), owner.get());
}

// The source's answer is handed on as it is, without a stamp.
py::Ref details_data(Self& self, const py::Arguments& args) {
  return py::call_method(get_source(self, or_empty(self, args[1])).get(), "details_data", {args[0]});
}

// Accepts a list, or a subclass of it, whose elements are all dicts. A tuple or generator is
// refused, while an empty list passes and gives an empty result.
bool is_option_batch(PyObject* options) {
  if (!PyList_Check(options)) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(options); ++i) {
    if (!PyDict_Check(PyList_GET_ITEM(options, i))) return false;
  }
  return true;
}

// The options of one source, as handed to it: their input positions and the facade's copies.
struct Group {
  py::Ref id;
  // positions[k] is the place in the caller's list of the k-th entry of copies, so the two must
  // grow together.
  std::vector<std::size_t> positions;
  py::Ref copies = py::new_list();
};

// Options are copied and grouped by source, each source gets one call with its group, and the
// answers return to their input places. With sources a, b, a the groups are a: 0, 2 and b: 1, and
// the result is again in the order a, b, a.
py::Ref prepare_options(Self& self, const py::Arguments& args) {
  const State& keys = state(self);
  PyObject* options = args[0];
  PyObject* referer = args[1];
  // Checked before any id is resolved or source created, so a refused batch leaves no trace.
  if (!is_option_batch(options)) py::raise(PyExc_ValueError, "Invalid content options");
  py::Ref owner = stamp_id(self, or_empty(self, args[2]));

  std::vector<Group> groups;
  py::Ref group_of = py::new_dict();  // source id -> index in groups
  // Declared outside the loop because it sizes the result afterwards. The list's length is read
  // again on each pass, as it may change while an option is copied.
  std::size_t count = 0;
  for (; count < static_cast<std::size_t>(PyList_GET_SIZE(options)); ++count) {
    // Held while copied: copying a dict subclass runs its code, which may change the caller's list.
    py::Ref option = py::Ref::borrow(PyList_GET_ITEM(options, static_cast<Py_ssize_t>(count)));
    py::Ref copy = py::dict_of(option.get());
    py::Ref own = py::get(copy.get(), keys.key(kSource));
    py::Ref id = stamp_id(self, first_true({own.get(), owner.get()}));
    py::set_item(copy.get(), keys.key(kSource), id.get());
    // A referer is never passed across sources: another source's option gets an empty one.
    if (!py::contains(copy.get(), keys.key(kReferer))) {
      // A referer that the option brought along is kept, whatever its source; this fills in only a
      // missing one.
      py::set_item(copy.get(), keys.key(kReferer), py::equal(id.get(), owner.get()) ? referer : keys.key(kEmpty));
    }
    py::Ref index = py::get(group_of.get(), id.get());
    if (index.is(Py_None)) {
      // Groups are numbered in the order their sources first appear, which is also the order the
      // sources are called in.
      index = py::Ref::check(PyLong_FromSize_t(groups.size()));
      py::set_item(group_of.get(), id.get(), index.get());
      groups.push_back(Group{id});
    }
    // Looked up after push_back, which may move the groups in memory; the reference is used only
    // within this pass.
    Group& group = groups[PyLong_AsSize_t(index.get())];
    group.positions.push_back(count);
    py::append(group.copies.get(), copy.get());
  }

  std::vector<py::Ref> prepared(count, py::none());
  for (const Group& group : groups) {
    // The referer passed beside the copies follows the same rule as the one inside them: only the
    // owner's group sees it.
    PyObject* group_referer = py::equal(group.id.get(), owner.get()) ? referer : keys.key(kEmpty);
    py::Ref returned = py::call_method(get_source(self, group.id.get()).get(), "prepare_options",
                                       {group.copies.get(), group_referer});
    // The answer must have a length, so a source cannot return a generator. A negative length
    // means that a Python error is already set.
    Py_ssize_t length = PyObject_Length(returned.get());
    if (length < 0) py::rethrow();
    // Answers are matched to inputs by order alone, so a count that differs, such as three answers
    // for two positions, cannot be placed and is refused.
    if (static_cast<std::size_t>(length) != group.positions.size()) {
      py::raise(PyExc_ValueError, "Option enrichment must preserve the supplied choices");
    }
    py::Ref each = py::Ref::check(PyObject_GetIter(returned.get()));
    for (std::size_t position : group.positions) {
      py::Ref option = py::Ref::steal(PyIter_Next(each.get()));
      if (!option) {
        if (PyErr_Occurred()) py::rethrow();
        break;
      }
      py::Ref own = py::get(option.get(), keys.key(kSource));
      // A source may mark a returned option with another source's id; that mark wins over the id
      // of the group.
      py::Ref id = stamp_id(self, first_true({own.get(), group.id.get()}));
      py::Ref copy = py::dict_of(option.get());
      py::set_item(copy.get(), keys.key(kSource), id.get());
      prepared[position] = copy;
    }
  }
  py::Ref result = py::new_list();
  for (const py::Ref& option : prepared) {
    py::append(result.get(), option.get());
  }
  return result;
}

py::Ref playback_choices(Self& self, const py::Arguments& args) {
  py::Ref owner = stamp_id(self, or_empty(self, args[2]));
  py::Ref page = py::call_method(get_source(self, owner.get()).get(), "playback_choices",
                                 {args[0], or_empty(self, args[1])});
  // None is handed on unchanged, since stamped_page needs a page to copy.
  if (page.is(Py_None)) return page;
  return stamped_page(self, page.get(), owner.get());
}

py::Ref resolve_playback(Self& self, const py::Arguments& args) {
  py::Ref owner = stamp_id(self, or_empty(self, args[2]));
  py::Ref playback = py::call_method(get_source(self, owner.get()).get(), "resolve_playback",
                                     {args[0], or_empty(self, args[1])});
  py::Ref result = py::dict_of(playback.get());
  // Overwrites a source the record may already name: unlike items, a playback record belongs to
  // the source that was called.
  py::set_item(result.get(), state(self).key(kSource), owner.get());
  return result;
}

py::Ref clear_cache(Self& self, const py::Arguments& args) {
  // get_source creates the source if it is not live yet, so clearing also works before its first
  // use.
  py::call_method(get_source(self, or_empty(self, args[0])).get(), "clear_cache");
  return py::none();
}

// Closes every live source in creation order. Ordinary failures are collected and the first is raised
// once all were tried; an interruption or a request to exit (not an Exception) stops at once.
py::Ref close(Self& self, const py::Arguments&) {
  // The dict is swapped for a new one before any source is closed. A source created while closing
  // lands in the new dict, and another close does not close these again.
  py::Ref taken = std::exchange(self.value.sources, py::new_dict());
  // A list of its own that holds a reference to each source, so nothing the closing code does can
  // change this walk.
  py::Ref live = py::Ref::check(PyDict_Values(taken.get()));
  std::optional<py::Error> first_failure;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(live.get()); ++i) {
    try {
      py::call_method(PyList_GET_ITEM(live.get(), i), "close");
    } catch (const py::Error& error) {
      if (!error.matches(PyExc_Exception)) throw;
      // Only the first failure is kept. If the second and third of three sources fail, all three
      // are tried and the second's error is raised.
      if (!first_failure) first_failure = error;
    }
  }
  if (first_failure) throw *first_failure;
  return py::none();
}

py::Ref source_info_method(Self& self, const py::Arguments& args) {
  return source_info_for(self, or_empty(self, args[0]));
}
py::Ref get_source_method(Self& self, const py::Arguments& args) { return get_source(self, or_empty(self, args[0])); }

py::Ref source_info_property(Self& self) {
  return py::call_method(self.value.registry.get(), "select", {self.value.default_source_id.get()});
}
// Reading this property can create the default source.
py::Ref source_property(Self& self) { return get_source(self, state(self).key(kEmpty)); }
py::Ref registry_field(Self& self) { return self.value.registry; }
py::Ref layout_field(Self& self) { return self.value.layout; }
py::Ref default_source_id_field(Self& self) { return self.value.default_source_id; }
py::Ref profile_path_field(Self& self) { return self.value.profile_path; }
py::Ref session_field(Self& self) { return self.value.session; }
// The dict itself and not a copy; after close the property gives a different dict.
py::Ref sources_field(Self& self) { return self.value.sources; }

// The order of the names gives the indexes into args: source_id is args[0], registry args[1] and
// so on to session at args[4]. Moving a name here means changing the indexes in initialize.
const py::Signature init_signature("PelmoraAPI.__init__", "*, source_id=, registry=, layout=, profile_path=, session=");
const py::Signature source_info_for_signature("PelmoraAPI.source_info_for", "source_id=");
const py::Signature get_source_signature("PelmoraAPI.get_source", "source_id=");
const py::Signature page_signature("PelmoraAPI._page", "page, owner");
const py::Signature home_signature("PelmoraAPI.home", "source_id=");
const py::Signature navigate_signature("PelmoraAPI.navigate", "action, params");
const py::Signature details_signature("PelmoraAPI.details_data", "url, *, source_id=");
const py::Signature prepare_signature("PelmoraAPI.prepare_options", "options, referer, *, source_id=");
const py::Signature choices_signature("PelmoraAPI.playback_choices", "url, referer=, *, source_id=");
const py::Signature resolve_signature("PelmoraAPI.resolve_playback", "url, referer=, *, source_id=");
const py::Signature clear_signature("PelmoraAPI.clear_cache", "source_id=");
const py::Signature close_signature("PelmoraAPI.close", "");

PyMethodDef api_methods[] = {
    py::method<Api, source_info_for_signature, source_info_method>("source_info_for"),
    py::method<Api, get_source_signature, get_source_method>("get_source"),
    py::method<Api, page_signature, page_method>("_page"),
    py::method<Api, home_signature, home>("home"),
    py::method<Api, navigate_signature, navigate>("navigate"),
    py::method<Api, details_signature, details_data>("details_data"),
    py::method<Api, prepare_signature, prepare_options>("prepare_options"),
    py::method<Api, choices_signature, playback_choices>("playback_choices"),
    py::method<Api, resolve_signature, resolve_playback>("resolve_playback"),
    py::method<Api, clear_signature, clear_cache>("clear_cache"),
    py::method<Api, close_signature, close>("close"),
    {},
};

PyGetSetDef api_fields[] = {
    py::property<Api, registry_field>("registry"),
    py::property<Api, layout_field>("layout"),
    py::property<Api, default_source_id_field>("default_source_id"),
    py::property<Api, profile_path_field>("profile_path"),
    py::property<Api, session_field>("session"),
    py::property<Api, sources_field>("_sources"),
    py::property<Api, source_info_property>("source_info"),
    py::property<Api, source_property>("source"),
    {},
};

void body(py::ModuleBody<State>& module) {
  module.state.keys =
      py::interned_texts({"source", "params", "variants", "items", "referer", "source_home", "", "Pelmora", "videos"});
  // The factories are looked up once at import; initialize calls them for each facade that was
  // given no registry or layout.
  module.state.default_registry = py::import_relative(module.module, 1, "registry", "default_registry");
  module.state.default_layout = py::import_relative(module.module, 1, "layout", "default_layout");
  module.add_type("PelmoraAPI", py::TypeSpec<Api>("resources.lib.sources.application.service.PelmoraAPI")
                                    .slot(Py_tp_init, py::initializer<Api, init_signature, initialize>())
                                    .methods(api_methods)
                                    .properties(api_fields));
}

}  // namespace

PyModuleDef* definition() {
  // Built on the first call and kept, so later calls return the same definition.
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.application.service");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::application::service
