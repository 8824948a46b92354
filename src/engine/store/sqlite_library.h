// The system's SQLite, loaded when the first database is opened (see engine/library.h); the loader finds
// the copy Python's sqlite3 module uses, when that is loaded already.
#pragma once

#include <sqlite3.h>

namespace pelmora::engine::store {

// The functions the store engine calls, each of the type SQLite declares for it.
struct SqliteLibrary {
  decltype(&sqlite3_open_v2) open_v2;
  decltype(&sqlite3_close_v2) close_v2;
  decltype(&sqlite3_busy_timeout) busy_timeout;
  decltype(&sqlite3_extended_errcode) extended_errcode;
  decltype(&sqlite3_errmsg) errmsg;
  decltype(&sqlite3_get_autocommit) get_autocommit;
  decltype(&sqlite3_prepare_v2) prepare_v2;
  decltype(&sqlite3_finalize) finalize;
  decltype(&sqlite3_reset) reset;
  decltype(&sqlite3_step) step;
  decltype(&sqlite3_bind_text64) bind_text64;
  decltype(&sqlite3_bind_blob64) bind_blob64;
  decltype(&sqlite3_bind_null) bind_null;
  decltype(&sqlite3_bind_int64) bind_int64;
  decltype(&sqlite3_bind_double) bind_double;
  decltype(&sqlite3_column_count) column_count;
  decltype(&sqlite3_column_type) column_type;
  decltype(&sqlite3_column_text) column_text;
  decltype(&sqlite3_column_blob) column_blob;
  decltype(&sqlite3_column_bytes) column_bytes;
  decltype(&sqlite3_column_int64) column_int64;
  decltype(&sqlite3_column_double) column_double;
};

// The loaded library; throws DatabaseError (Operational) when it cannot be loaded.
const SqliteLibrary& sqlite();

}  // namespace pelmora::engine::store
