// The store engine's SQLite errors as the exceptions of Python's sqlite3 module (OperationalError,
// DatabaseError, ...), with SQLite's message. sqlite3 is imported only here, when an error is raised; a Python
// that cannot import it (no SQLite library on the system) gets the store's own types of those names.
#pragma once

#include <filesystem>
#include <utility>

#include "engine/store/database.h"
#include "py/gil.h"
#include "py/path.h"

namespace pelmora::py {

[[noreturn]] void raise_store_error(const engine::store::DatabaseError& error);

// Runs database work without the interpreter lock (it may wait on another process's lock) and returns its
// result; once the lock is held again, a DatabaseError reaches Python as sqlite3's exception and a failure
// of the work's std::filesystem calls (folders made, files set aside) as OSError.
template <class Work>
auto without_gil_on_database(Work&& work) {
  try {
    return without_gil(std::forward<Work>(work));
  } catch (const engine::store::DatabaseError& error) {
    raise_store_error(error);
  } catch (const std::filesystem::filesystem_error& error) {
    raise_os_error(error);
  }
}

}  // namespace pelmora::py
