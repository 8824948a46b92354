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

Ref integer(long long value) { return Ref::check(PyLong_FromLongLong(value)); }

Ref real(double value) { return Ref::check(PyFloat_FromDouble(value)); }

}  // namespace pelmora::py
