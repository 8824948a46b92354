// The attributes of a module's instances by the interned names its state keeps: State::keys is a tuple made
// by interned_texts in the module's body, and each name is read by its index (an enum of the module).
//
//   py::Ref repository = py::field<State>(self, kRepository);
//   py::set_field<State>(self, kPolicy, policy);
#pragma once

#include "py/call.h"
#include "py/module.h"
#include "py/type.h"

namespace pelmora::py {

// The interned name at index of a module state's keys.
template <class State>
PyObject* key(const State& state, Py_ssize_t index) {
  return PyTuple_GET_ITEM(state.keys.get(), index);
}

// The same, for the module of an instance.
template <class State, class T>
PyObject* field_name(Instance<T>& self, Py_ssize_t index) {
  return key(state_of<State>(self.module), index);
}

// self.<name>
template <class State, class T>
Ref field(Instance<T>& self, Py_ssize_t index) {
  return attr(self.object(), field_name<State>(self, index));
}

// self.<name> = value
template <class State, class T>
void set_field(Instance<T>& self, Py_ssize_t index, PyObject* value) {
  set_attr(self.object(), field_name<State>(self, index), value);
}

}  // namespace pelmora::py
