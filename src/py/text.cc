#include "py/text.h"

#include "py/error.h"

namespace pelmora::py {

namespace {

Py_ssize_t length(std::string_view text) { return static_cast<Py_ssize_t>(text.size()); }

}  // namespace

bool is_text(PyObject* object) noexcept { return PyUnicode_Check(object); }

std::string_view utf8(PyObject* object) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "expected str, got %s", Py_TYPE(object)->tp_name);
    rethrow();
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(object, &size);
  if (!data) rethrow();
  return {data, static_cast<std::size_t>(size)};
}

std::string utf8_keeping_surrogates(PyObject* object) {
  if (PyUnicode_Check(object)) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(object, &size)) return {data, static_cast<std::size_t>(size)};
    PyErr_Clear();
  }
  Ref encoded = Ref::check(PyUnicode_AsEncodedString(object, "utf-8", "surrogatepass"));
  return {PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get()))};
}

Ref text(std::string_view data) { return Ref::check(PyUnicode_DecodeUTF8(data.data(), length(data), nullptr)); }

Ref text_keeping_surrogates(std::string_view data) {
  return Ref::check(PyUnicode_DecodeUTF8(data.data(), length(data), "surrogatepass"));
}

Ref text_replacing_invalid(std::string_view data) {
  return Ref::check(PyUnicode_DecodeUTF8(data.data(), length(data), "replace"));
}

std::string form_text(PyObject* value) {
  if (PyBytes_Check(value)) return {PyBytes_AS_STRING(value), static_cast<std::size_t>(PyBytes_GET_SIZE(value))};
  if (PyUnicode_Check(value)) return std::string(utf8(value));
  return std::string(utf8(Ref::check(PyObject_Str(value)).get()));
}

Ref interned_texts(std::initializer_list<const char*> texts) {
  Ref tuple = Ref::check(PyTuple_New(static_cast<Py_ssize_t>(texts.size())));
  Py_ssize_t index = 0;
  for (const char* text : texts) PyTuple_SET_ITEM(tuple.get(), index++, Ref::check(PyUnicode_InternFromString(text)).release());
  return tuple;
}

Ref bytes(std::string_view data) { return Ref::check(PyBytes_FromStringAndSize(data.data(), length(data))); }

}  // namespace pelmora::py
