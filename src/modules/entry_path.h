// What the two entry modules (main and service) do first: put the add-on's library folder first on the
// module search path, so that the add-on's modules import one another by their names below it.
#pragma once

#include "py/ref.h"

namespace pelmora::modules::entry_path {

// Inserts the folder "resources/lib" beside the entry's file (its __file__ as given, not made absolute) at
// the front of sys.path, every time, and returns the entry's folder.
py::Ref put_library_first(PyObject* entry);

}  // namespace pelmora::modules::entry_path
