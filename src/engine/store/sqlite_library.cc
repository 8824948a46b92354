#include "engine/store/sqlite_library.h"

#include "engine/library.h"
#include "engine/store/database.h"

namespace pelmora::engine::store {

namespace {

constexpr const char* kSoname = "libsqlite3.so.0";

SqliteLibrary load() {
  SqliteLibrary library{};
  try {
    void* handle = load_library(kSoname);
    auto bind = [&](const char* name, auto& function) { bind_symbol(handle, kSoname, name, function); };
    bind("sqlite3_open_v2", library.open_v2);
    bind("sqlite3_close_v2", library.close_v2);
    bind("sqlite3_busy_timeout", library.busy_timeout);
    bind("sqlite3_extended_errcode", library.extended_errcode);
    bind("sqlite3_errmsg", library.errmsg);
    bind("sqlite3_get_autocommit", library.get_autocommit);
    bind("sqlite3_prepare_v2", library.prepare_v2);
    bind("sqlite3_finalize", library.finalize);
    bind("sqlite3_reset", library.reset);
    bind("sqlite3_step", library.step);
    bind("sqlite3_bind_text64", library.bind_text64);
    bind("sqlite3_bind_blob64", library.bind_blob64);
    bind("sqlite3_bind_null", library.bind_null);
    bind("sqlite3_bind_int64", library.bind_int64);
    bind("sqlite3_bind_double", library.bind_double);
    bind("sqlite3_column_count", library.column_count);
    bind("sqlite3_column_type", library.column_type);
    bind("sqlite3_column_text", library.column_text);
    bind("sqlite3_column_blob", library.column_blob);
    bind("sqlite3_column_bytes", library.column_bytes);
    bind("sqlite3_column_int64", library.column_int64);
    bind("sqlite3_column_double", library.column_double);
  } catch (const Error& error) {
    throw DatabaseError(ErrorKind::Operational, SQLITE_ERROR, error.what());
  }
  return library;
}

}  // namespace

// A failed load is tried again by the next database.
const SqliteLibrary& sqlite() { return loaded_once<SqliteLibrary, load>(); }

}  // namespace pelmora::engine::store
