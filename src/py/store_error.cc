#include "py/store_error.h"

#include <string>
#include <string_view>

#include "py/call.h"

namespace pelmora::py {

namespace {

const char* class_name(engine::store::ErrorKind kind) {
  using engine::store::ErrorKind;
  switch (kind) {
    case ErrorKind::Operational:
      return "OperationalError";
    case ErrorKind::Integrity:
      return "IntegrityError";
    case ErrorKind::Data:
      return "DataError";
    case ErrorKind::Interface:
      return "InterfaceError";
    case ErrorKind::Internal:
      return "InternalError";
    case ErrorKind::Programming:
      return "ProgrammingError";
    case ErrorKind::Database:
    case ErrorKind::NoMemory:
      break;
  }
  return "DatabaseError";
}

// Where a Python without its sqlite3 module keeps the store's own exception types: in the interpreter's
// dictionary, so that each interpreter makes them once and owns them.
constexpr const char* kFallbackKey = "_pelmora_store_errors";

// The store's own exception type named name, of the family sqlite3 defines (Error, InterfaceError and
// DatabaseError below it, the other kinds below DatabaseError), for a Python whose sqlite3 module cannot be
// imported: that is the case when the system has no SQLite library, and then the store's first database
// fails with an operational error that must reach the caller as one.
Ref fallback_type(const char* name) {
  PyObject* interpreter = PyInterpreterState_GetDict(PyInterpreterState_Get());
  if (!interpreter) raise(PyExc_RuntimeError, "the interpreter keeps no dictionary");
  PyObject* types = PyDict_GetItemString(interpreter, kFallbackKey);
  if (!types) {
    Ref made = Ref::check(PyDict_New());
    Ref error = new_exception("pelmora_store.Error", PyExc_Exception);
    Ref database = new_exception("pelmora_store.DatabaseError", error.get());
    if (PyDict_SetItemString(made.get(), "Error", error.get()) < 0 ||
        PyDict_SetItemString(made.get(), "DatabaseError", database.get()) < 0) {
      rethrow();
    }
    static constexpr std::pair<const char*, const char*> kKinds[] = {
        {"InterfaceError", "pelmora_store.InterfaceError"}, {"OperationalError", "pelmora_store.OperationalError"},
        {"IntegrityError", "pelmora_store.IntegrityError"}, {"DataError", "pelmora_store.DataError"},
        {"InternalError", "pelmora_store.InternalError"},   {"ProgrammingError", "pelmora_store.ProgrammingError"},
    };
    for (const auto& [kind, qualified] : kKinds) {
      PyObject* base = std::string_view(kind) == "InterfaceError" ? error.get() : database.get();
      if (PyDict_SetItemString(made.get(), kind, new_exception(qualified, base).get()) < 0) rethrow();
    }
    if (PyDict_SetItemString(interpreter, kFallbackKey, made.get()) < 0) rethrow();
    types = made.get();
  }
  return Ref::borrow(PyDict_GetItemString(types, name));
}

// sqlite3's exception type named name, or the store's own of that name when sqlite3 cannot be imported.
Ref error_type(const char* name) {
  Ref sqlite3 = Ref::steal(PyImport_ImportModule("sqlite3"));
  if (sqlite3) return attr(sqlite3.get(), name);
  if (!PyErr_ExceptionMatches(PyExc_ImportError)) rethrow();
  PyErr_Clear();
  return fallback_type(name);
}

}  // namespace

void raise_store_error(const engine::store::DatabaseError& error) {
  if (error.kind() == engine::store::ErrorKind::NoMemory) {
    PyErr_NoMemory();
    rethrow();
  }
  raise(error_type(class_name(error.kind())).get(), error.what());
}

}  // namespace pelmora::py
