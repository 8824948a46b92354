#include "py/copy.h"

#include <vector>

#include "py/call.h"

namespace pelmora::py {

namespace {

// The types copy.deepcopy hands back as they are.
bool is_atomic(PyObject* value) {
  return value == Py_None || PyUnicode_CheckExact(value) || PyLong_CheckExact(value) || PyBool_Check(value) ||
         PyFloat_CheckExact(value) || PyBytes_CheckExact(value) || PyComplex_CheckExact(value) ||
         PyType_Check(value) || value == Py_Ellipsis || value == Py_NotImplemented;
}

class DeepCopy {
 public:
  DeepCopy() : memo_(Ref::check(PyDict_New())) {}

  Ref copy(PyObject* value) {
    if (is_atomic(value)) return Ref::borrow(value);
    Ref key = Ref::check(PyLong_FromVoidPtr(value));
    if (Ref done = memoized(key.get())) return done;
    if (!PyDict_CheckExact(value) && !PyList_CheckExact(value) && !PyTuple_CheckExact(value)) {
      if (!deepcopy_) deepcopy_ = import_from("copy", "deepcopy");
      return call(deepcopy_.get(), {value, memo_.get()});
    }
    if (Py_EnterRecursiveCall(" while deep-copying an object")) rethrow();
    struct Leave {
      ~Leave() { Py_LeaveRecursiveCall(); }
    } leave;
    if (PyDict_CheckExact(value)) return copy_dict(value, key.get());
    if (PyList_CheckExact(value)) return copy_list(value, key.get());
    return copy_tuple(value, key.get());
  }

 private:
  Ref memoized(PyObject* key) {
    PyObject* done = PyDict_GetItemWithError(memo_.get(), key);
    if (!done && PyErr_Occurred()) rethrow();
    return Ref::borrow(done);
  }
  void remember(PyObject* key, PyObject* copy) {
    if (PyDict_SetItem(memo_.get(), key, copy) < 0) rethrow();
  }

  Ref copy_dict(PyObject* value, PyObject* key) {
    Ref result = Ref::check(PyDict_New());
    remember(key, result.get());
    Py_ssize_t position = 0;
    PyObject *item_key, *item_value;
    while (PyDict_Next(value, &position, &item_key, &item_value)) {
      // Held while copying: a copy made by copy.deepcopy may run code that changes the dict.
      Ref held_key = Ref::borrow(item_key), held_value = Ref::borrow(item_value);
      Ref copied_key = copy(held_key.get());
      Ref copied_value = copy(held_value.get());
      if (PyDict_SetItem(result.get(), copied_key.get(), copied_value.get()) < 0) rethrow();
    }
    return result;
  }

  Ref copy_list(PyObject* value, PyObject* key) {
    Ref result = Ref::check(PyList_New(0));
    remember(key, result.get());
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
      Ref element = Ref::borrow(PyList_GET_ITEM(value, i));
      if (PyList_Append(result.get(), copy(element.get()).get()) < 0) rethrow();
    }
    return result;
  }

  Ref copy_tuple(PyObject* value, PyObject* key) {
    Py_ssize_t size = PyTuple_GET_SIZE(value);
    std::vector<Ref> elements;
    elements.reserve(static_cast<std::size_t>(size));
    bool same = true;
    for (Py_ssize_t i = 0; i < size; ++i) {
      elements.push_back(copy(PyTuple_GET_ITEM(value, i)));
      same = same && elements.back().is(PyTuple_GET_ITEM(value, i));
    }
    // A tuple reached again through its own elements was copied on the way.
    if (Ref done = memoized(key)) return done;
    if (same) return Ref::borrow(value);
    Ref result = Ref::check(PyTuple_New(size));
    for (Py_ssize_t i = 0; i < size; ++i) PyTuple_SET_ITEM(result.get(), i, elements[static_cast<std::size_t>(i)].release());
    remember(key, result.get());
    return result;
  }

  Ref memo_;
  Ref deepcopy_;
};

}  // namespace

Ref deep_copy(PyObject* value) { return DeepCopy().copy(value); }

}  // namespace pelmora::py
