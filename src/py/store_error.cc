#include "py/store_error.h"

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

}  // namespace

void raise_store_error(const engine::store::DatabaseError& error) {
  if (error.kind() == engine::store::ErrorKind::NoMemory) {
    PyErr_NoMemory();
    rethrow();
  }
  raise(import_from("sqlite3", class_name(error.kind())).get(), error.what());
}

}  // namespace pelmora::py
