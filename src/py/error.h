// Python exceptions inside C++: Error carries a Python exception through C++ frames, and guard() turns every
// C++ exception back into a Python one at the boundary, so that nothing escapes into the interpreter.
#pragma once

#include <cxxabi.h>

#include <exception>
#include <string_view>

#include "py/gil.h"
#include "py/ref.h"

namespace pelmora::py {

class Error : public std::exception {
 public:
  // Takes the interpreter's pending exception (normalised, with its traceback attached).
  static Error fetch();
  explicit Error(Ref exception) noexcept : exception_(std::move(exception)) {}

  const char* what() const noexcept override { return "Python exception"; }
  PyObject* exception() const noexcept { return exception_.get(); }
  bool matches(PyObject* type) const noexcept;
  // Sets the exception as the interpreter's pending one again.
  void restore() const noexcept;

 private:
  Ref exception_;
};

// Throws the pending Python exception.
[[noreturn]] void rethrow();
// Raises type(message); with a cause, it becomes the new exception's __cause__ and __context__, as
// "raise type(message) from cause" would.
[[noreturn]] void raise(PyObject* type, std::string_view message);
[[noreturn]] void raise_from(PyObject* type, std::string_view message, const Error& cause);
// Raises an exception object that was built already.
[[noreturn]] void raise(Ref exception);

// Links an exception to the one it replaces: cause sets __cause__ and __context__, as "raise ... from cause"
// inside an except block does; context sets __context__ alone, as raising inside an except block does.
void set_cause(PyObject* exception, PyObject* cause) noexcept;
void set_context(PyObject* exception, PyObject* context) noexcept;

// Maps the current C++ exception (inside a catch block) to a pending Python exception.
void set_python_error_from_current() noexcept;

// Runs body and converts any exception into a pending Python error: the one way C++ meets the interpreter.
// The forced unwind of a thread that the finalizing interpreter ends is not an error: the thread is parked
// (see py/gil.h).
template <class Body>
PyObject* guard(Body&& body) noexcept {
  try {
    return body().release();
  } catch (abi::__forced_unwind&) {
    park_thread();
  } catch (...) {
    set_python_error_from_current();
    return nullptr;
  }
}

template <class Body>
int guard_status(Body&& body) noexcept {
  try {
    body();
    return 0;
  } catch (abi::__forced_unwind&) {
    park_thread();
  } catch (...) {
    set_python_error_from_current();
    return -1;
  }
}

inline Ref Ref::check(PyObject* object) {
  if (!object) rethrow();
  return Ref(object);
}

}  // namespace pelmora::py
