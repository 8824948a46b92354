// The loader addon_core: the one door through which the add-on's modules come into being. It maps the
// dotted names that the import hook passes to the modules' definitions and keeps no state of its own.
#include <cstring>

#include "modules/definitions.h"
#include "py/error.h"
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

// create(name, spec): the module object for one of the add-on's dotted names.
PyObject* create(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* spec = nullptr;
  if (!PyArg_ParseTuple(args, "sO:create", &name, &spec)) return nullptr;
  return py::guard([&] {
    for (const Entry& entry : kModules) {
      if (std::strcmp(entry.dotted_name, name) != 0) continue;
      PyModuleDef* def = entry.definition();
      // A registered module is handed back as it is: making it again from its definition would reset the
      // instance's state pointer under the running module.
      if (PyObject* instance = py::ModuleDefinition::registered_instance(def)) return py::Ref::borrow(instance);
      return py::Ref::check(PyModule_FromDefAndSpec2(def, spec, PYTHON_ABI_VERSION));
    }
    not_ours(PyTuple_GET_ITEM(args, 0));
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

}  // namespace

}  // namespace pelmora::modules

PyMODINIT_FUNC PyInit_addon_core() { return PyModuleDef_Init(&pelmora::modules::kLoader); }
