// Instances that C++ makes for Python (node handles, iterators, objects built from parsed input) without
// going through the type's call, so that Python code gets only well-formed ones.
//
//   spec.slot(Py_tp_new, reinterpret_cast<void*>(&py::refuse_new));   // type(...) raises TypeError
//   py::Ref walk = py::new_instance<Walk>(state.walk_type.get());
#pragma once

#include "py/type.h"

namespace pelmora::py {

// A tp_new that refuses: "cannot create 'module.Name' instances", as for Python's own internal types.
PyObject* refuse_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// A new instance of type, a TypeSpec<T> type (or a subtype), holding a default-constructed T.
template <class T>
Ref new_instance(PyObject* type) {
  return Ref::check(detail::allocate<T>(reinterpret_cast<PyTypeObject*>(type), nullptr, nullptr));
}

}  // namespace pelmora::py
