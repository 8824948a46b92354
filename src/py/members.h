// Members of the classes the modules define: the constructor and read-only properties of a heap type holding
// a C++ value (type.h), and methods for the class dictionary of a class made by new_exception (call.h).
//
//   static const py::Signature init_signature("Client", "session");
//   spec.slot(Py_tp_init, py::initializer<Client, init_signature, init>());
//   PyGetSetDef properties[] = {py::property<Client, session>("session"), {}};
#pragma once

#include "py/type.h"

namespace pelmora::py {

// The tp_init slot of a type holding T, parsed by signature: void body(Instance<T>&, const Arguments&).
template <class T, const Signature& signature, void (*body)(Instance<T>&, const Arguments&)>
void* initializer() {
  initproc init = [](PyObject* self, PyObject* args, PyObject* kwargs) -> int {
    return guard_status([&] { body(Instance<T>::of(self), signature.parse(args, kwargs)); });
  };
  return reinterpret_cast<void*>(init);
}

// A read-only property of a type holding T: Ref body(Instance<T>&).
template <class T, Ref (*body)(Instance<T>&)>
PyGetSetDef property(const char* name) {
  getter get = [](PyObject* self, void*) -> PyObject* { return guard([&] { return body(Instance<T>::of(self)); }); };
  return {name, get, nullptr, nullptr, nullptr};
}

// A function for a class dictionary: def (in static storage, e.g. from py::function) bound to module and
// called, as a Python method is, with the instance as its first argument.
Ref instance_method(PyMethodDef* def, PyObject* module);

}  // namespace pelmora::py
