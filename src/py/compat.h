// The calls that differ between the Python versions the add-on runs on (3.9 and later). Everything
// version-dependent stays in this one header.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if PY_VERSION_HEX < 0x03090000
#error "The add-on needs Python 3.9 or later (module-aware heap types, Py_SET_TYPE, PyObject_Vectorcall)."
#endif

#if PY_VERSION_HEX < 0x030A0000
inline PyObject* Py_NewRef(PyObject* object) {
  Py_INCREF(object);
  return object;
}
inline PyObject* Py_XNewRef(PyObject* object) {
  Py_XINCREF(object);
  return object;
}
#endif

namespace pelmora::py::compat {

// Declares that a module may be loaded in several interpreters of one process (3.12 and later ask).
#if PY_VERSION_HEX >= 0x030C0000
inline constexpr bool declares_multiple_interpreters = true;
inline PyModuleDef_Slot multiple_interpreters_slot() {
  return {Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_SUPPORTED};
}
#else
inline constexpr bool declares_multiple_interpreters = false;
#endif

// Reports an instance's reference to its heap type from the instance's tp_traverse.
inline int visit_type(PyObject* object, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(object));
  return 0;
}

// Adds value to module under name without taking over the caller's reference.
inline int add_object(PyObject* module, const char* name, PyObject* value) {
#if PY_VERSION_HEX >= 0x030A0000
  return PyModule_AddObjectRef(module, name, value);
#else
  Py_XINCREF(value);
  int result = PyModule_AddObject(module, name, value);
  if (result < 0) Py_XDECREF(value);
  return result;
#endif
}

}  // namespace pelmora::py::compat
