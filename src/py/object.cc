#include "py/object.h"

namespace pelmora::py {

bool compare(PyObject* first, PyObject* second, int op) {
  int result = PyObject_RichCompareBool(first, second, op);
  if (result < 0) rethrow();
  return result == 1;
}

bool text_equals(PyObject* object, const char* ascii) noexcept {
  return PyUnicode_Check(object) && PyUnicode_CompareWithASCIIString(object, ascii) == 0;
}

}  // namespace pelmora::py
