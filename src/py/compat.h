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

// object.name into *result (a new reference): 1 when found, 0 when the object has no such attribute (no
// error set, and for most objects none made and cleared), -1 on another error.
inline int lookup_attr(PyObject* object, PyObject* name, PyObject** result) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(object, name, result);
#else
  return _PyObject_LookupAttr(object, name, result);
#endif
}

// The interpreter's import lock (re-entrant), as _imp.acquire_lock and _imp.release_lock take it; the C
// functions are public up to 3.11, later only the module's functions are.
#if PY_VERSION_HEX < 0x030C0000
inline bool acquire_import_lock() {
  _PyImport_AcquireLock();
  return true;
}
inline void release_import_lock() { _PyImport_ReleaseLock(); }
#else
inline bool acquire_import_lock() {
  PyObject* imp = PyImport_ImportModule("_imp");
  PyObject* done = imp ? PyObject_CallMethod(imp, "acquire_lock", nullptr) : nullptr;
  Py_XDECREF(imp);
  Py_XDECREF(done);
  return done != nullptr;
}
inline void release_import_lock() {
  PyObject* imp = PyImport_ImportModule("_imp");
  PyObject* done = imp ? PyObject_CallMethod(imp, "release_lock", nullptr) : nullptr;
  Py_XDECREF(imp);
  if (!done) PyErr_Clear();
  Py_XDECREF(done);
}
#endif

}  // namespace pelmora::py::compat
