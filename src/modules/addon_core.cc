// The loader addon_core: the one door through which the add-on's modules come into being. It maps the
// dotted names that the import hook passes to the modules' definitions and keeps no state of its own.
#include <cstring>
#include <string>

#include "modules/definitions.h"
#include "py/call.h"
#include "py/error.h"
#include "py/import.h"
#include "py/module.h"

namespace pelmora::modules {

namespace {

struct Entry {
  const char* dotted_name;
  PyModuleDef* (*definition)();
};

#define PELMORA_MODULE_ENTRY(dotted_name, path) Entry{dotted_name, &pelmora::modules::path::definition},
constexpr Entry kModules[] = {PELMORA_MODULES(PELMORA_MODULE_ENTRY)};
#undef PELMORA_MODULE_ENTRY

[[noreturn]] void not_ours(PyObject* name) {
  PyErr_Format(PyExc_ImportError, "'%U' is not a module of the add-on", name);
  py::rethrow();
}

// The table's entry of a dotted name, or null.
const Entry* entry_of(const char* dotted_name) {
  for (const Entry& entry : kModules) {
    if (std::strcmp(entry.dotted_name, dotted_name) == 0) return &entry;
  }
  return nullptr;
}

// The module object of an entry for spec: the registered instance when there is one, since making it again
// from its definition would reset the instance's state pointer under the running module.
py::Ref make_module(const Entry& entry, PyObject* spec) {
  PyModuleDef* def = entry.definition();
  if (PyObject* instance = py::ModuleDefinition::registered_instance(def)) return py::Ref::borrow(instance);
  return py::Ref::check(PyModule_FromDefAndSpec2(def, spec, PYTHON_ABI_VERSION));
}

// create(name, spec): the module object for one of the add-on's dotted names.
PyObject* create(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* spec = nullptr;
  if (!PyArg_ParseTuple(args, "sO:create", &name, &spec)) return nullptr;
  return py::guard([&] {
    const Entry* entry = entry_of(name);
    if (!entry) not_ours(PyTuple_GET_ITEM(args, 0));
    return make_module(*entry, spec);
  });
}

// execute(module): runs the body of a module made from one of the add-on's definitions.
PyObject* execute(PyObject*, PyObject* module) {
  return py::guard([&] {
    PyModuleDef* def = PyModule_Check(module) ? PyModule_GetDef(module) : nullptr;
    for (const Entry& entry : kModules) {
      if (def && entry.definition() == def) {
        if (PyModule_ExecDef(module, def) < 0) py::rethrow();
        return py::none();
      }
    }
    not_ours(py::Ref::check(PyObject_Repr(module)).get());
  });
}

PyMethodDef kFunctions[] = {
    {"create", create, METH_VARARGS, nullptr},
    {"execute", execute, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot kSlots[] = {
#if PY_VERSION_HEX >= 0x030C0000
    {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED},
#endif
    {0, nullptr},
};

PyModuleDef kLoader = {
    PyModuleDef_HEAD_INIT, "addon_core", nullptr, 0, kFunctions, kSlots, nullptr, nullptr, nullptr,
};

// The import hook's finder in this interpreter: the one on sys.meta_path whose core is this loader.
py::Ref hook_finder() {
  py::Ref core = py::loaded_module(py::Ref::check(PyUnicode_FromString("addon_core")).get());
  if (!core || !PyModule_Check(core.get()) || PyModule_GetDef(core.get()) != &kLoader) return {};
  PyObject* finders = PySys_GetObject("meta_path");  // borrowed
  if (!finders) return {};
  py::Ref iterator = py::Ref::check(PyObject_GetIter(finders));
  while (py::Ref finder = py::Ref::steal(PyIter_Next(iterator.get()))) {
    py::Ref finder_core = py::attr_if_present(finder.get(), "core");
    if (finder_core.is(core.get())) return finder;
  }
  if (PyErr_Occurred()) py::rethrow();
  return {};
}

// Sets sys.modules[name], or removes it (value null; a name already gone is no error).
void set_loaded(PyObject* name, PyObject* value) {
  PyObject* modules = PyImport_GetModuleDict();
  if (value) {
    if (PyObject_SetItem(modules, name, value) < 0) py::rethrow();
  } else if (PyObject_DelItem(modules, name) < 0) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) py::rethrow();
    PyErr_Clear();
  }
}

// Loads one of the add-on's modules by its import name (a dotted name of the table, or one below
// resources.lib), as the import system does with the hook's finder: the parent first, the module in
// sys.modules while its body runs and removed when the body fails, then set on its parent. A module that
// another name already made is the same object under both. The entry modules, and names that are not the
// add-on's, are left to the import system (an empty Ref).
py::Ref load_own(PyObject* name) {
  const char* text = PyUnicode_AsUTF8(name);
  if (!text) py::rethrow();
  const Entry* entry = entry_of(text);
  if (!entry) entry = entry_of(("resources.lib." + std::string(text)).c_str());
  if (!entry || std::strcmp(entry->dotted_name, "main") == 0 || std::strcmp(entry->dotted_name, "service") == 0) {
    return {};
  }
  py::ImportLock lock;
  if (py::Ref module = py::loaded_module(name)) return module;
  Py_ssize_t length = PyUnicode_GetLength(name);
  Py_ssize_t point = PyUnicode_FindChar(name, '.', 0, length, -1);
  if (point == -2) py::rethrow();
  py::Ref parent_name, child_name, path = py::none();
  if (point >= 0) {
    parent_name = py::Ref::check(PyUnicode_Substring(name, 0, point));
    child_name = py::Ref::check(PyUnicode_Substring(name, point + 1, length));
    py::Ref parent = py::import_module(parent_name.get());
    if (py::Ref module = py::loaded_module(name)) return module;
    path = py::attr_if_present(parent.get(), "__path__");
    if (!path) {
      py::Ref message = py::Ref::check(PyUnicode_FromFormat("No module named %R; %R is not a package", name,
                                                            parent_name.get()));
      py::raise(py::call(PyExc_ModuleNotFoundError, {message.get()}, py::keywords({{"name", name}}).get()));
    }
  }
  py::Ref module;
  if (PyObject* instance = py::ModuleDefinition::registered_instance(entry->definition())) {
    module = py::Ref::borrow(instance);
    set_loaded(name, module.get());
  } else {
    py::Ref finder = hook_finder();
    if (!finder) return {};
    py::Ref spec = py::call_method(finder.get(), "find_spec", {name, path.get()});
    if (spec.is(Py_None)) return {};
    module = make_module(*entry, spec.get());
    py::set_attr(module.get(), "__spec__", spec.get());
    py::set_attr(spec.get(), "_initializing", Py_True);
    set_loaded(name, module.get());
    if (PyModule_ExecDef(module.get(), entry->definition()) < 0) {
      py::Error failure = py::Error::fetch();
      set_loaded(name, nullptr);
      py::set_attr(spec.get(), "_initializing", Py_False);
      throw failure;
    }
    // As the import system does: the module that the body left in sys.modules, moved to its end.
    module = py::Ref::check(PyObject_CallMethod(PyImport_GetModuleDict(), "pop", "O", name));
    set_loaded(name, module.get());
    py::set_attr(spec.get(), "_initializing", Py_False);
  }
  if (parent_name) {
    py::Ref parent = py::loaded_module(parent_name.get());
    if (parent && PyObject_SetAttr(parent.get(), child_name.get(), module.get()) < 0) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) py::rethrow();
      PyErr_Clear();
      if (PyErr_WarnFormat(PyExc_ImportWarning, 1, "Cannot set an attribute on %R for child module %R",
                           parent_name.get(), child_name.get()) < 0) {
        py::rethrow();
      }
    }
  }
  return module;
}

}  // namespace

}  // namespace pelmora::modules

PyMODINIT_FUNC PyInit_addon_core() {
  pelmora::py::set_own_module_loader(&pelmora::modules::load_own);
  return PyModuleDef_Init(&pelmora::modules::kLoader);
}
