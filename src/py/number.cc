#include "py/number.h"

#include "py/error.h"

namespace pelmora::py {

double to_double(PyObject* number) {
  double value = PyFloat_AsDouble(number);
  if (value == -1.0 && PyErr_Occurred()) rethrow();
  return value;
}

long to_long(PyObject* number) {
  long value = PyLong_AsLong(number);
  if (value == -1 && PyErr_Occurred()) rethrow();
  return value;
}

std::uint64_t to_count(PyObject* value) {
  Ref number = Ref::check(PyNumber_Long(value));
  Ref zero = integer(0);
  int negative = PyObject_RichCompareBool(number.get(), zero.get(), Py_LT);
  if (negative < 0) rethrow();
  if (negative) return 0;
  unsigned long long count = PyLong_AsUnsignedLongLong(number.get());
  if (count == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) rethrow();
    PyErr_Clear();
    return UINT64_MAX;
  }
  return count;
}

Ref integer(long long value) { return Ref::check(PyLong_FromLongLong(value)); }

Ref real(double value) { return Ref::check(PyFloat_FromDouble(value)); }

}  // namespace pelmora::py
