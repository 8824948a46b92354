// Numbers between Python and C++, with the interpreter's own errors for values of the wrong kind.
#pragma once

#include <cstdint>

#include "py/ref.h"

namespace pelmora::py {

// float(number) as a double.
double to_double(PyObject* number);
// An int as a C long; OverflowError beyond its range, TypeError for what is not an int.
long to_long(PyObject* number);
// int(value) as a count: what int() raises for a value it cannot read, 0 for a negative number and
// UINT64_MAX for one beyond 64 bits (a position that far is past the end of anything).
std::uint64_t to_count(PyObject* value);

Ref integer(long long value);
Ref real(double value);

}  // namespace pelmora::py
