// The navigation layout: an optional fixed root menu, an optional root source, and per-entry overrides
// ("bindings") keyed by "<owner>/<entry id>" that amend an entry or move it to another source. The layout
// owns deep copies of what it is built from, and bind always hands back a new deep copy of the entry.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/copy.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::application::layout {

namespace {

enum Key { kId, kSource, kParams, kAction, kSourceHome, kUrl, kInfoUrl, kReferer, kVariants, kIsVideo, kIsLive };

struct State {
  py::Ref layout_type;
  py::Ref keys;  // interned, in the order of Key
  auto refs() { return std::tie(layout_type, keys); }
  PyObject* key(Key which) const { return PyTuple_GET_ITEM(keys.get(), which); }
};

// What an entry moved by a binding loses: its address, playback and request data belong to its old place.
constexpr Key kMovedKeys[] = {kUrl, kInfoUrl, kReferer, kVariants, kIsVideo, kIsLive, kParams};

struct Layout {
  py::Ref root = py::new_list();
  py::Ref bindings = py::new_dict();
  py::Ref root_source = py::text("");
  auto refs() { return std::tie(root, bindings, root_source); }
};
using Self = py::Instance<Layout>;

State& state(Self& self) { return py::state_of<State>(self.module); }

void initialize(Self& self, const py::Arguments& args) {
  PyObject* root = args[0];
  PyObject* bindings = args[1];
  self.value.root = root && py::truthy(root) ? py::deep_copy(root) : py::new_list();
  self.value.bindings = bindings && py::truthy(bindings) ? py::deep_copy(bindings) : py::new_dict();
  self.value.root_source = args[2] ? py::Ref::borrow(args[2]) : py::text("");
}

// The source an entry names: its own "source", else the "source" of its "params", else fallback.
py::Ref named_source(const State& keys, PyObject* entry, PyObject* fallback) {
  py::Ref own = py::get(entry, keys.key(kSource));
  if (py::truthy(own.get())) return own;
  py::Ref params = py::get(entry, keys.key(kParams));
  if (py::truthy(params.get())) {
    py::Ref nested = py::get(params.get(), keys.key(kSource));
    if (py::truthy(nested.get())) return nested;
  }
  return py::Ref::borrow(fallback);
}

py::Ref bind(Self& self, const py::Arguments& args) {
  PyObject* item = args[0];
  PyObject* owner = args[1];
  const State& keys = state(self);
  py::Ref result = py::deep_copy(item);
  py::Ref id = py::get(item, keys.key(kId));
  if (!py::truthy(id.get())) return result;
  py::Ref binding_key = py::Ref::check(PyUnicode_FromFormat("%S/%S", owner, id.get()));
  py::Ref override = py::get(self.value.bindings.get(), binding_key.get());
  if (!py::truthy(override.get())) return result;

  py::Ref target = py::dict_of(override.get());
  py::Ref current = named_source(keys, item, owner);
  py::Ref target_source = named_source(keys, target.get(), current.get());
  bool moves = py::compare(target_source.get(), current.get(), Py_NE);
  if (moves || py::contains(target.get(), keys.key(kAction)) || py::contains(target.get(), keys.key(kParams))) {
    for (Key moved : kMovedKeys) py::discard(result.get(), keys.key(moved));
    py::set_item(target.get(), keys.key(kSource), target_source.get());
  }
  if (moves) {
    // A moved entry without an action of its own opens its new source's home page.
    if (!py::contains(target.get(), keys.key(kAction))) {
      py::set_item(target.get(), keys.key(kAction), keys.key(kSourceHome));
    }
    if (!py::contains(target.get(), keys.key(kParams))) {
      py::set_item(target.get(), keys.key(kParams), py::new_dict().get());
    }
  }
  py::Ref laid = py::deep_copy(target.get());
  Py_ssize_t position = 0;
  PyObject *key, *value;
  while (PyDict_Next(laid.get(), &position, &key, &value)) py::set_item(result.get(), key, value);
  return result;
}

py::Ref root_field(Self& self) { return self.value.root; }
py::Ref bindings_field(Self& self) { return self.value.bindings; }
py::Ref root_source_field(Self& self) { return self.value.root_source; }

const py::Signature init_signature("NavigationLayout.__init__", "root=, bindings=, root_source=");
const py::Signature bind_signature("NavigationLayout.bind", "item, owner");

PyMethodDef layout_methods[] = {
    py::method<Layout, bind_signature, bind>("bind"),
    {},
};

PyGetSetDef layout_fields[] = {
    py::property<Layout, root_field>("root"),
    py::property<Layout, bindings_field>("bindings"),
    py::property<Layout, root_source_field>("root_source"),
    {},
};

const py::Signature default_layout_signature("default_layout", "");

py::Ref default_layout(PyObject* module, const py::Arguments&) {
  return py::call(py::state_of<State>(module).layout_type.get());
}

PyMethodDef module_functions[] = {
    py::function<default_layout_signature, default_layout>("default_layout"),
    {},
};

void body(py::ModuleBody<State>& module) {
  module.state.keys = py::interned_texts({"id", "source", "params", "action", "source_home", "url", "info_url",
                                          "referer", "variants", "is_video", "is_live"});
  module.state.layout_type = module.add_type(
      "NavigationLayout", py::TypeSpec<Layout>("resources.lib.sources.application.layout.NavigationLayout")
                              .slot(Py_tp_init, py::initializer<Layout, init_signature, initialize>())
                              .methods(layout_methods)
                              .properties(layout_fields));
  module.add_functions(module_functions);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.application.layout");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::application::layout
