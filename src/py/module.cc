#include "py/module.h"

#include <cstddef>

#include "build_info.h"

namespace pelmora::py {

namespace {

std::string last_component(const std::string& dotted) {
  auto point = dotted.rfind('.');
  return point == std::string::npos ? dotted : dotted.substr(point + 1);
}

// Copies spec.<attribute> to module.<target>; a spec without the attribute is skipped.
void copy_spec_attribute(PyObject* spec, const char* attribute, PyObject* module, const char* target) {
  Ref value = Ref::steal(PyObject_GetAttrString(spec, attribute));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) rethrow();
    PyErr_Clear();
    return;
  }
  if (PyObject_SetAttrString(module, target, value.get()) < 0) rethrow();
}

ModuleSlots* slots_of(PyObject* module) { return static_cast<ModuleSlots*>(PyModule_GetState(module)); }

}  // namespace

void* checked_state(PyObject* module) {
  ModuleSlots* slots = slots_of(module);
  void* state = slots ? slots->state : nullptr;
  if (!state) {
    if (!PyErr_Occurred()) {
      PyErr_Format(PyExc_ImportError, "module %R is not initialised", module);
    }
    rethrow();
  }
  return state;
}

ModuleDefinition::ModuleDefinition(const char* dotted_name, Kind kind, StateOps ops)
    : dotted_name_(dotted_name),
      short_name_(last_component(dotted_name_)),
      registry_key_(std::string("_pelmora_") + PELMORA_BUILD_ID + ":" + dotted_name_),
      kind_(kind),
      ops_(ops) {
  int slot = 0;
  slots_[slot++] = {Py_mod_create, reinterpret_cast<void*>(&ModuleDefinition::create)};
  slots_[slot++] = {Py_mod_exec, reinterpret_cast<void*>(&ModuleDefinition::execute)};
#if PY_VERSION_HEX >= 0x030C0000
  slots_[slot++] = compat::multiple_interpreters_slot();
#endif
  slots_[slot] = {0, nullptr};
  def_ = {
      PyModuleDef_HEAD_INIT,
      short_name_.c_str(),
      nullptr,         // no documentation text
      sizeof(ModuleSlots),  // a pointer to the module's C++ State, and the data of its types
      nullptr,         // functions are added by the body, in its order
      slots_,
      &ModuleDefinition::traverse,
      &ModuleDefinition::clear,
      &ModuleDefinition::free,
  };
  PyModuleDef_Init(&def_);
}

ModuleDefinition& ModuleDefinition::of(PyModuleDef* def) noexcept {
  static_assert(offsetof(ModuleDefinition, def_) == 0);
  return *reinterpret_cast<ModuleDefinition*>(def);
}

PyObject* ModuleDefinition::registered() const noexcept {
  PyObject* instance = PySys_GetObject(registry_key_.c_str());
  if (instance && PyModule_Check(instance) && PyModule_GetDef(instance) == &def_) return instance;
  return nullptr;
}

PyObject* ModuleDefinition::create(PyObject* spec, PyModuleDef* def) {
  return guard([&] {
    ModuleDefinition& self = of(def);
    // The loader hands a registered instance back before it gets here, and the module returned from this
    // slot has its state pointer reset by the interpreter. An instance registered meanwhile (the spec's
    // attributes run Python code, which may import the module) must therefore not be returned, nor a
    // second module made beside it.
    auto refuse_if_registered = [&] {
      if (!self.registered()) return;
      PyErr_Format(PyExc_ImportError, "module '%s' was imported while it was being created",
                   self.dotted_name_.c_str());
      rethrow();
    };
    refuse_if_registered();
    Ref name = Ref::check(PyObject_GetAttrString(spec, "name"));
    Ref module = Ref::check(PyModule_NewObject(name.get()));
    copy_spec_attribute(spec, "loader", module.get(), "__loader__");
    copy_spec_attribute(spec, "origin", module.get(), "__file__");
    copy_spec_attribute(spec, "parent", module.get(), "__package__");
    if (self.kind_ == Kind::package) copy_spec_attribute(spec, "submodule_search_locations", module.get(), "__path__");
    refuse_if_registered();
    return module;
  });
}

int ModuleDefinition::execute(PyObject* module) {
  ModuleDefinition& self = of(PyModule_GetDef(module));
  if (PyObject* instance = self.registered()) {
    if (instance == module) return 0;
    PyErr_Format(PyExc_RuntimeError, "Module '%s' has already been imported. Re-initialisation is not supported.",
                 self.short_name_.c_str());
    return -1;
  }
  if (PySys_SetObject(self.registry_key_.c_str(), module) < 0) return -1;
  int status = guard_status([&] {
    ModuleSlots* slots = slots_of(module);
    if (!slots->state) slots->state = self.ops_.make();
    self.ops_.body(module, slots->state);
  });
  if (status < 0) {
    // A failed body leaves the module unregistered, so that a later import starts afresh.
    PyObject *type, *value, *traceback;
    PyErr_Fetch(&type, &value, &traceback);
    if (PySys_SetObject(self.registry_key_.c_str(), nullptr) < 0) PyErr_Clear();
    PyErr_Restore(type, value, traceback);
  }
  return status;
}

int ModuleDefinition::traverse(PyObject* module, visitproc visitor, void* arg) {
  ModuleSlots* slots = slots_of(module);
  if (!slots) return 0;
  if (slots->type_data) {
    if (int visited = visitor(slots->type_data, arg)) return visited;
  }
  return slots->state ? of(PyModule_GetDef(module)).ops_.traverse(slots->state, visitor, arg) : 0;
}

int ModuleDefinition::clear(PyObject* module) {
  ModuleSlots* slots = slots_of(module);
  if (!slots) return 0;
  Py_CLEAR(slots->type_data);
  if (slots->state) of(PyModule_GetDef(module)).ops_.clear(slots->state);
  return 0;
}

void ModuleDefinition::free(void* module) {
  auto* object = static_cast<PyObject*>(module);
  ModuleSlots* slots = slots_of(object);
  if (!slots) return;
  Py_CLEAR(slots->type_data);
  if (slots->state) {
    of(PyModule_GetDef(object)).ops_.destroy(slots->state);
    slots->state = nullptr;
  }
}

bool ModuleDefinition::defines(PyObject* module) noexcept {
  if (!PyModule_Check(module)) return false;
  PyModuleDef* def = PyModule_GetDef(module);
  return def && def->m_free == &ModuleDefinition::free;
}

void set_type_data(PyObject* module, PyObject* type, PyObject* data) {
  ModuleSlots* slots = slots_of(module);
  if (!slots->type_data) slots->type_data = Ref::check(PyDict_New()).release();
  if (PyDict_SetItem(slots->type_data, type, data) < 0) rethrow();
}

PyObject* type_data(PyTypeObject* type) noexcept {
  PyObject* mro = type->tp_mro;
  Py_ssize_t count = mro ? PyTuple_GET_SIZE(mro) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (!(base->tp_flags & Py_TPFLAGS_HEAPTYPE)) continue;
    PyObject* module = reinterpret_cast<PyHeapTypeObject*>(base)->ht_module;
    if (!module || !ModuleDefinition::defines(module)) continue;
    PyObject* kept = slots_of(module)->type_data;
    // Types hash by identity: the lookup runs no Python code.
    PyObject* data = kept ? PyDict_GetItemWithError(kept, reinterpret_cast<PyObject*>(base)) : nullptr;
    if (data) return data;
  }
  return nullptr;
}

}  // namespace pelmora::py
