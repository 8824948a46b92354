#include "py/call.h"

#include <vector>

namespace pelmora::py {

Ref attr(PyObject* object, const char* name) { return Ref::check(PyObject_GetAttrString(object, name)); }

Ref attr_if_present(PyObject* object, const char* name) {
  Ref value = Ref::steal(PyObject_GetAttrString(object, name));
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) rethrow();
    PyErr_Clear();
  }
  return value;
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

Ref import(const char* name) { return Ref::check(PyImport_ImportModule(name)); }

Ref import_from(const char* module, const char* name) { return attr(import(module).get(), name); }

Ref import_relative(PyObject* importer, int level, const char* name, const char* attribute) {
  Ref module_name = Ref::check(PyUnicode_FromString(name));
  Ref wanted = Ref::check(PyUnicode_FromString(attribute));
  Ref fromlist = Ref::check(PyTuple_Pack(1, wanted.get()));
  Ref module = Ref::check(
      PyImport_ImportModuleLevelObject(module_name.get(), PyModule_GetDict(importer), nullptr, fromlist.get(), level));
  if (Ref value = attr_if_present(module.get(), attribute)) return value;
  Ref full_name = attr(module.get(), "__name__");
  Ref file = attr_if_present(module.get(), "__file__");
  if (file && PyUnicode_Check(file.get())) {
    PyErr_Format(PyExc_ImportError, "cannot import name %R from %R (%S)", wanted.get(), full_name.get(), file.get());
  } else {
    PyErr_Format(PyExc_ImportError, "cannot import name %R from %R (unknown location)", wanted.get(),
                 full_name.get());
  }
  rethrow();
}

Ref keywords(std::initializer_list<std::pair<const char*, PyObject*>> items) {
  Ref dict = Ref::check(PyDict_New());
  for (const auto& [name, value] : items) {
    if (PyDict_SetItemString(dict.get(), name, value) < 0) rethrow();
  }
  return dict;
}

Ref new_exception(const char* qualified_name, PyObject* base, PyObject* attributes) {
  return Ref::check(PyErr_NewException(qualified_name, base, attributes));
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
