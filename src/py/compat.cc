#include "py/compat.h"

#include "py/type.h"

namespace pelmora::py::compat {

#if PY_VERSION_HEX < 0x030900A0
// 3.8 has no module-aware types: the module is kept in the type's dictionary instead.
static const char kModuleAttribute[] = "__pelmora_module__";
#endif

PyObject* type_from_spec(PyObject* module, PyType_Spec* spec, PyObject* bases) {
#if PY_VERSION_HEX >= 0x030900A0
  return PyType_FromModuleAndSpec(module, spec, bases);
#else
  PyObject* type = PyType_FromSpecWithBases(spec, bases);
  if (type && PyDict_SetItemString(reinterpret_cast<PyTypeObject*>(type)->tp_dict, kModuleAttribute, module) < 0) {
    Py_CLEAR(type);
  }
  return type;
#endif
}

}  // namespace pelmora::py::compat

namespace pelmora::py {

PyObject* module_of(PyTypeObject* type) {
  PyObject* mro = type->tp_mro;
  Py_ssize_t count = mro ? PyTuple_GET_SIZE(mro) : 0;
  for (Py_ssize_t i = 0; i < count; ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (!(base->tp_flags & Py_TPFLAGS_HEAPTYPE)) continue;
#if PY_VERSION_HEX >= 0x030900A0
    PyObject* module = reinterpret_cast<PyHeapTypeObject*>(base)->ht_module;
#else
    PyObject* module = PyDict_GetItemString(base->tp_dict, compat::kModuleAttribute);
#endif
    if (module) return module;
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
