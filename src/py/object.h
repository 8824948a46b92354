// Comparisons with Python's meaning.
#pragma once

#include "py/error.h"

namespace pelmora::py {

// first <op> second, by Python's comparison: op is Py_EQ, Py_NE, Py_LT, Py_LE, Py_GT or Py_GE.
bool compare(PyObject* first, PyObject* second, int op);
// first == second, by Python's comparison.
inline bool equal(PyObject* first, PyObject* second) { return compare(first, second, Py_EQ); }
// True when object is a str equal to the ASCII text (never raises; any other object gives false).
bool text_equals(PyObject* object, const char* ascii) noexcept;

}  // namespace pelmora::py
