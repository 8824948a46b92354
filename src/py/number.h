// Numbers between Python and C++, with the interpreter's own errors for values of the wrong kind.
#pragma once

#include "py/ref.h"

namespace pelmora::py {

// float(number) as a double.
double to_double(PyObject* number);
// An int as a C long; OverflowError beyond its range, TypeError for what is not an int.
long to_long(PyObject* number);

Ref integer(long long value);
Ref real(double value);

}  // namespace pelmora::py
