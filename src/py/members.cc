#include "py/members.h"

#include "py/error.h"

namespace pelmora::py {

Ref instance_method(PyMethodDef* def, PyObject* module) {
  Ref function = Ref::check(PyCFunction_NewEx(def, module, nullptr));
  return Ref::check(PyInstanceMethod_New(function.get()));
}

}  // namespace pelmora::py
