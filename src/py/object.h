// The object protocol beyond attributes: item lookup and comparison, with Python's semantics.
#pragma once

#include "py/error.h"

namespace pelmora::py {

// object[key]
Ref item(PyObject* object, const char* key);
// object[key], or an empty Ref when the key is missing (KeyError; other errors still raise).
Ref item_if_present(PyObject* object, const char* key);

// first == second, by Python's comparison.
bool equal(PyObject* first, PyObject* second);
// True when object is a str equal to the ASCII text (never raises; any other object gives false).
bool text_equals(PyObject* object, const char* ascii) noexcept;

}  // namespace pelmora::py
