#include "py/object.h"

namespace pelmora::py {

Ref item(PyObject* object, const char* key) {
  Ref name = Ref::check(PyUnicode_FromString(key));
  return Ref::check(PyObject_GetItem(object, name.get()));
}

Ref item_if_present(PyObject* object, const char* key) {
  Ref name = Ref::check(PyUnicode_FromString(key));
  Ref value = Ref::steal(PyObject_GetItem(object, name.get()));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) rethrow();
    PyErr_Clear();
  }
  return value;
}

bool equal(PyObject* first, PyObject* second) {
  int result = PyObject_RichCompareBool(first, second, Py_EQ);
  if (result < 0) rethrow();
  return result == 1;
}

bool text_equals(PyObject* object, const char* ascii) noexcept {
  return PyUnicode_Check(object) && PyUnicode_CompareWithASCIIString(object, ascii) == 0;
}

}  // namespace pelmora::py
