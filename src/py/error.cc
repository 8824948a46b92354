#include "py/error.h"

#include <new>
#include <string>

#include "engine/error.h"
#include "py/compat.h"

namespace pelmora::py {

Error Error::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (!type) {
    PyErr_SetString(PyExc_SystemError, "error raised without a pending Python exception");
    PyErr_Fetch(&type, &value, &traceback);
  }
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Error(Ref::steal(value));
}

bool Error::matches(PyObject* type) const noexcept {
  return PyErr_GivenExceptionMatches(exception_.get(), type);
}

void Error::restore() const noexcept {
  PyObject* value = exception_.get();
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(value))), Py_NewRef(value),
                PyException_GetTraceback(value));
}

void rethrow() { throw Error::fetch(); }

void raise(PyObject* type, std::string_view message) {
  PyErr_SetObject(type, Ref::check(PyUnicode_FromStringAndSize(message.data(),
                                                               static_cast<Py_ssize_t>(message.size())))
                            .get());
  rethrow();
}

void raise_from(PyObject* type, std::string_view message, const Error& cause) {
  Error error = [&] {
    try {
      raise(type, message);
    } catch (Error& raised) {
      return raised;
    }
  }();
  set_cause(error.exception(), cause.exception());
  throw error;
}

void raise(Ref exception) { throw Error(std::move(exception)); }

void set_cause(PyObject* exception, PyObject* cause) noexcept {
  PyException_SetCause(exception, Py_NewRef(cause));
  set_context(exception, cause);
}

void set_context(PyObject* exception, PyObject* context) noexcept {
  PyException_SetContext(exception, Py_NewRef(context));
}

void set_python_error_from_current() noexcept {
  try {
    throw;
  } catch (const Error& error) {
    error.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const engine::InvalidArgument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "unknown native error");
  }
}

}  // namespace pelmora::py
