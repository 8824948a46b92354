#include "py/mapping.h"

#include "py/call.h"

namespace pelmora::py {

// Each function holds the mapping and the key while it works: a key's __hash__ or __eq__ runs Python code,
// which may drop the caller's last reference to either (a field replaced, a second __init__).

Ref get(PyObject* mapping, PyObject* key, PyObject* fallback) {
  if (PyDict_CheckExact(mapping)) {
    Ref held = Ref::borrow(mapping), held_key = Ref::borrow(key), held_fallback = Ref::borrow(fallback);
    PyObject* value = PyDict_GetItemWithError(mapping, key);
    if (!value && PyErr_Occurred()) rethrow();
    return Ref::borrow(value ? value : fallback);
  }
  return call_method(mapping, "get", {key, fallback});
}

Ref item(PyObject* mapping, PyObject* key) {
  Ref held = Ref::borrow(mapping), held_key = Ref::borrow(key);
  return Ref::check(PyObject_GetItem(mapping, key));
}

bool contains(PyObject* mapping, PyObject* key) {
  Ref held = Ref::borrow(mapping), held_key = Ref::borrow(key);
  int result = PyDict_CheckExact(mapping) ? PyDict_Contains(mapping, key) : PySequence_Contains(mapping, key);
  if (result < 0) rethrow();
  return result == 1;
}

void set_item(PyObject* mapping, PyObject* key, PyObject* value) {
  Ref held = Ref::borrow(mapping), held_key = Ref::borrow(key), held_value = Ref::borrow(value);
  if (PyObject_SetItem(mapping, key, value) < 0) rethrow();
}

void discard(PyObject* mapping, PyObject* key) {
  Ref held = Ref::borrow(mapping), held_key = Ref::borrow(key);
  if (!PyDict_CheckExact(mapping)) {
    call_method(mapping, "pop", {key, Py_None});
    return;
  }
  if (contains(mapping, key) && PyDict_DelItem(mapping, key) < 0) rethrow();
}

Ref dict_of(PyObject* mapping) {
  if (PyDict_CheckExact(mapping)) return Ref::check(PyDict_Copy(mapping));
  return call(reinterpret_cast<PyObject*>(&PyDict_Type), {mapping});
}

}  // namespace pelmora::py
