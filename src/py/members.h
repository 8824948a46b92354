// Methods for the class dictionary of a class made by new_exception (call.h), such as its __init__.
//
//   static const py::Signature init_signature("__init__", "self, reason=");
//   PyMethodDef init_definition = py::function<init_signature, init>("__init__");
//   py::Ref attributes = py::keywords({{"__init__", py::instance_method(&init_definition, module).get()}});
#pragma once

#include "py/ref.h"

namespace pelmora::py {

// def (in static storage, e.g. from py::function) bound to module and called, as a Python method is, with
// the instance as its first argument.
Ref instance_method(PyMethodDef* def, PyObject* module);

}  // namespace pelmora::py
