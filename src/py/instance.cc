#include "py/instance.h"

namespace pelmora::py {

PyObject* refuse_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyErr_Format(PyExc_TypeError, "cannot create '%s' instances", type->tp_name);
  return nullptr;
}

void raise_not_ready(PyObject* object) {
  PyErr_Format(PyExc_TypeError, "'%s' object is not initialised", Py_TYPE(object)->tp_name);
  rethrow();
}

void raise_busy(PyObject* object) {
  PyErr_Format(PyExc_RuntimeError, "'%s' object cannot be initialised again while one of its calls runs",
               Py_TYPE(object)->tp_name);
  rethrow();
}

}  // namespace pelmora::py
