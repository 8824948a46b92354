// Comparisons with Python's meaning.
#pragma once

#include "py/error.h"

namespace pelmora::py {

// first == second, by Python's comparison.
bool equal(PyObject* first, PyObject* second);
// True when object is a str equal to the ASCII text (never raises; any other object gives false).
bool text_equals(PyObject* object, const char* ascii) noexcept;

}  // namespace pelmora::py
