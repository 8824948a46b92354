// The store engine's SQLite errors as the exceptions of Python's sqlite3 module (OperationalError,
// DatabaseError, ...), with SQLite's message. sqlite3 is imported only here, when an error is raised.
#pragma once

#include <utility>

#include "engine/store/database.h"
#include "py/gil.h"

namespace pelmora::py {

[[noreturn]] void raise_store_error(const engine::store::DatabaseError& error);

// Runs database work without the interpreter lock (it may wait on another process's lock) and returns its
// result; a DatabaseError reaches Python as sqlite3's exception once the lock is held again.
template <class Work>
auto without_gil_on_database(Work&& work) {
  try {
    return without_gil(std::forward<Work>(work));
  } catch (const engine::store::DatabaseError& error) {
    raise_store_error(error);
  }
}

}  // namespace pelmora::py
