// copy.deepcopy without importing copy on the common path: dicts, lists and tuples (the stuff of records)
// are copied here, keeping shared parts shared and cycles closed as deepcopy does; texts, numbers, booleans,
// None and types are shared; any other object goes to copy.deepcopy itself, imported on first need, with
// the same memo, so the result is always the one copy.deepcopy gives. Depth is bounded by the interpreter's
// recursion limit (RecursionError), as in copy.deepcopy.
#pragma once

#include "py/ref.h"

namespace pelmora::py {

Ref deep_copy(PyObject* value);

}  // namespace pelmora::py
