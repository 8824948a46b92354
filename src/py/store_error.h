// The store engine's SQLite errors as the exceptions of Python's sqlite3 module (OperationalError,
// DatabaseError, ...), with SQLite's message. sqlite3 is imported only here, when an error is raised.
#pragma once

#include "engine/store/database.h"

namespace pelmora::py {

[[noreturn]] void raise_store_error(const engine::store::DatabaseError& error);

}  // namespace pelmora::py
