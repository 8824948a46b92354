// The calls that differ between the Python versions the add-on runs on (3.8 and later). Everything
// version-dependent stays in this one header.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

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

#if PY_VERSION_HEX < 0x03090000
#define PyObject_Vectorcall _PyObject_Vectorcall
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

// Reports an instance's reference to its heap type from the instance's tp_traverse. From 3.9 that is the
// traverse's job; 3.8 reports it already for subclasses made in Python (bpo-40217), where a second report
// would let the collector free a type that is still in use, so there it is left out.
inline int visit_type(PyObject* object, visitproc visit, void* arg) {
#if PY_VERSION_HEX >= 0x03090000
  Py_VISIT(Py_TYPE(object));
#else
  (void)object, (void)visit, (void)arg;
#endif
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

// The heap type made from spec for module; every type of ours keeps its module reachable so that methods
// and constructors find the module state on every version.
PyObject* type_from_spec(PyObject* module, PyType_Spec* spec, PyObject* bases);

}  // namespace pelmora::py::compat
