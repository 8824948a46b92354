#include "py/call.h"

#include <structmember.h>

#include <vector>

namespace pelmora::py {

Ref attr(PyObject* object, const char* name) { return Ref::check(PyObject_GetAttrString(object, name)); }

Ref attr_if_present(PyObject* object, const char* name) {
  Ref text = Ref::check(PyUnicode_FromString(name));
  PyObject* value = nullptr;
  if (compat::lookup_attr(object, text.get(), &value) < 0) rethrow();
  return Ref::steal(value);
}

void set_attr(PyObject* object, const char* name, PyObject* value) {
  if (PyObject_SetAttrString(object, name, value) < 0) rethrow();
}

Ref attr(PyObject* object, PyObject* name) { return Ref::check(PyObject_GetAttr(object, name)); }

void set_attr(PyObject* object, PyObject* name, PyObject* value) {
  if (PyObject_SetAttr(object, name, value) < 0) rethrow();
}

Ref new_list() { return Ref::check(PyList_New(0)); }

Ref new_dict() { return Ref::check(PyDict_New()); }

bool is_instance(PyObject* object, PyObject* type) {
  int result = PyObject_IsInstance(object, type);
  if (result < 0) rethrow();
  return result != 0;
}

void append(PyObject* list, PyObject* value) {
  if (PyList_Append(list, value) < 0) rethrow();
}

Ref call(PyObject* callable, std::initializer_list<PyObject*> args, PyObject* kwargs) {
  // Python code run here may wait for the interpreter lock while the interpreter finalizes; the thread is
  // parked before the references of the frames above are released without the lock (see py/gil.h).
  try {
    if (!kwargs) {
      return Ref::check(PyObject_Vectorcall(callable, args.begin(), args.size(), nullptr));
    }
    return Ref::check(PyObject_Call(callable, tuple(args).get(), kwargs));
  } catch (abi::__forced_unwind&) {
    park_thread();
  }
}

Ref call_method(PyObject* object, const char* name, std::initializer_list<PyObject*> args, PyObject* kwargs) {
  return call(attr(object, name).get(), args, kwargs);
}

Ref keywords(std::initializer_list<std::pair<const char*, PyObject*>> items) {
  Ref dict = Ref::check(PyDict_New());
  for (const auto& [name, value] : items) {
    if (PyDict_SetItemString(dict.get(), name, value) < 0) rethrow();
  }
  return dict;
}

Ref new_exception(const char* qualified_name, PyObject* base, PyObject* attributes) {
  // Made from a spec rather than by calling type(), which costs several times more: the class is the one
  // type() makes of these bases (its module and name from qualified_name, instances that keep the bases'
  // attribute dict and take weak references, the bases' layout otherwise), with attributes in its dict.
  Ref bases = PyTuple_Check(base) ? Ref::borrow(base) : tuple({base});
  auto* first = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(bases.get(), 0));
  const bool add_weak_references = first->tp_weaklistoffset == 0 && first->tp_itemsize == 0;
  PyMemberDef members[] = {
      {"__weaklistoffset__", T_PYSSIZET, first->tp_basicsize, READONLY, nullptr},
      {nullptr, 0, 0, 0, nullptr},
  };
  PyType_Slot slots[] = {
      {add_weak_references ? Py_tp_members : 0, members},
      {0, nullptr},
  };
  PyType_Spec spec = {
      qualified_name,
      add_weak_references ? static_cast<int>(first->tp_basicsize + sizeof(PyObject*)) : 0,
      0,
      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
      slots,
  };
  Ref type = Ref::check(PyType_FromSpecWithBases(&spec, bases.get()));
  if (attributes) {
    PyObject *key, *value;
    Py_ssize_t position = 0;
    while (PyDict_Next(attributes, &position, &key, &value)) set_attr(type.get(), key, value);
  }
  return type;
}

Ref tuple(std::initializer_list<PyObject*> items) {
  Ref result = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t index = 0;
  for (PyObject* item : items) PyTuple_SET_ITEM(result.get(), index++, Py_NewRef(item));
  return result;
}

bool truthy(PyObject* object) {
  int result = PyObject_IsTrue(object);
  if (result < 0) rethrow();
  return result == 1;
}

}  // namespace pelmora::py
