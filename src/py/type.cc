#include "py/type.h"

namespace pelmora::py {

PyObject* module_of(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  Py_ssize_t count = mro ? PyTuple_GET_SIZE(mro) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (!(base->tp_flags & Py_TPFLAGS_HEAPTYPE)) continue;
    if (PyObject* module = reinterpret_cast<PyHeapTypeObject*>(base)->ht_module) return module;
  }
  PyErr_Format(PyExc_TypeError, "type '%s' was not defined by one of the add-on's modules", type->tp_name);
  return nullptr;
}

void add_dict_descriptor(PyObject* type) {
  static PyGetSetDef dict_attribute = {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr};
  auto* type_object = reinterpret_cast<PyTypeObject*>(type);
  Ref descriptor = Ref::check(PyDescr_NewGetSet(type_object, &dict_attribute));
  if (PyDict_SetItemString(type_object->tp_dict, "__dict__", descriptor.get()) < 0) rethrow();
  PyType_Modified(type_object);
}

}  // namespace pelmora::py
