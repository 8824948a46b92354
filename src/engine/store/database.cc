/*
 * Runs SQLite through the function table that sqlite() returns and turns failing result codes into
 * DatabaseError exceptions. A Database owns the connection handle, and a Statement compiles one
 * SQL text on it, binds values, steps through rows and reads columns. Statement calls go through
 * the connection's closed check first, so using a statement after close() throws instead of
 * reaching SQLite. Error details live on the connection and are replaced by later calls, so they
 * are copied into the exception before further SQLite work.
 */
#include "engine/store/database.h"


#include <algorithm>
#include <climits>

#include "engine/store/sqlite_library.h"

namespace pelmora::engine::store {
namespace {

// The classification of Python's sqlite3 module (its _pysqlite_seterror).
ErrorKind kind_of(int code) {
  // The low byte of an extended code is its primary code, so extended variants share one case:
  // SQLITE_CONSTRAINT_PRIMARYKEY is 1555, and 1555 & 0xFF is 19, SQLITE_CONSTRAINT, which gives
  // Integrity.
  switch (code & 0xFF) {
    case SQLITE_INTERNAL:
    case SQLITE_NOTFOUND:
      return ErrorKind::Internal;
    case SQLITE_NOMEM:
      return ErrorKind::NoMemory;
    case SQLITE_ERROR:
    case SQLITE_PERM:
    case SQLITE_ABORT:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_READONLY:
    case SQLITE_INTERRUPT:
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_EMPTY:
    case SQLITE_SCHEMA:
      return ErrorKind::Operational;
    case SQLITE_CORRUPT:
      return ErrorKind::Database;
    case SQLITE_TOOBIG:
      return ErrorKind::Data;
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      return ErrorKind::Integrity;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return ErrorKind::Interface;
    default:
      return ErrorKind::Database;
  }
}

// The connection's last error, as Python reports it.
[[noreturn]] void fail(sqlite3* handle) {
  // Valid only straight after the failing call, since the next SQLite call on this handle may
  // replace both the code and the message.
  const int code = sqlite().extended_errcode(handle);
  throw DatabaseError(kind_of(code), code, sqlite().errmsg(handle));
}

// For misuse found here rather than by SQLite, so there is no result code and 0 is stored.
[[noreturn]] void fail_programming(const char* message) { throw DatabaseError(ErrorKind::Programming, 0, message); }

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::ReadWriteCreate:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::ReadWrite:
      return SQLITE_OPEN_READWRITE;
    case OpenMode::ReadOnly:
      return SQLITE_OPEN_READONLY;
  }
  // Reached only by a value outside the enumerators; it then gets the mode that can neither write
  // nor create.
  return SQLITE_OPEN_READONLY;
}

// SQLite takes the time-out as an int, so the count is clamped before the cast, which could
// otherwise change its value. Minus 5 ms becomes 0, and 1000 hours (3,600,000,000 ms) becomes
// INT_MAX.
int milliseconds(std::chrono::milliseconds timeout) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
}

// Prepares the one statement in sql; trailing text other than white space and comments is refused, as
// Python's sqlite3 refuses it.
sqlite3_stmt* prepare(sqlite3* handle, std::string_view sql) {
  // The length is passed to SQLite as an int, and a negative one would mean "read up to the NUL",
  // which a string_view need not have.
  if (sql.size() >= INT_MAX) fail_programming("SQL is too long.");
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  if (sqlite().prepare_v2(handle, sql.data(), static_cast<int>(sql.size()), &statement, &tail) != SQLITE_OK) {
    fail(handle);
  }
  sqlite3_stmt* rest = nullptr;
  // What follows the first statement is compiled too, and must yield no statement. For "SELECT 1;
  // SELECT 2" the tail starts after 9 of the 18 bytes, and " SELECT 2" compiles, so the text is
  // refused; a trailing comment compiles to null and passes.
  const std::string_view remainder(tail, sql.data() + sql.size() - tail);
  if (sqlite().prepare_v2(handle, remainder.data(), static_cast<int>(remainder.size()), &rest, nullptr) !=
          SQLITE_OK ||
      rest != nullptr) {
    // No Statement owns these yet, so both are released before throwing; finalizing null does
    // nothing.
    sqlite().finalize(rest);
    sqlite().finalize(statement);
    fail_programming("You can only execute one statement at a time.");
  }
  return statement;
}

}  // namespace

DatabaseError::DatabaseError(ErrorKind kind, int code, const std::string& message)
    : Error(message), kind_(kind), code_(code) {}

DatabaseError::~DatabaseError() = default;

bool DatabaseError::is_not_a_database() const { return primary_code() == SQLITE_NOTADB; }

bool DatabaseError::is_busy() const { return primary_code() == SQLITE_BUSY || primary_code() == SQLITE_LOCKED; }

void Database::Closer::operator()(sqlite3* handle) const { sqlite().close_v2(handle); }

Database::Database(const std::string& path, OpenMode mode, std::chrono::milliseconds busy_timeout)
    : busy_timeout_(busy_timeout) {
  sqlite3* handle = nullptr;
  const int result = sqlite().open_v2(path.c_str(), &handle, open_flags(mode), nullptr);
  // Owned before any check, because SQLite can hand back a handle even when opening fails. When
  // the constructor throws, the member still closes it, after fail() has copied its message.
  handle_.reset(handle);
  if (handle == nullptr) throw DatabaseError(ErrorKind::NoMemory, SQLITE_NOMEM, "out of memory");
  if (result != SQLITE_OK) fail(handle);
  sqlite().busy_timeout(handle, milliseconds(busy_timeout));
}

Database::~Database() = default;

sqlite3* Database::checked_handle() const {
  if (!handle_) fail_programming("Cannot operate on a closed database.");
  return handle_.get();
}

void Database::set_busy_timeout(std::chrono::milliseconds timeout) {
  // The closed check comes first, so a closed database throws and busy_timeout_ keeps its old
  // value.
  sqlite().busy_timeout(checked_handle(), milliseconds(timeout));
  busy_timeout_ = timeout;
}

void Database::execute(std::string_view sql) {
  // Rows are stepped over and dropped. A text holding only comments has no statement, so the loop
  // ends at once.
  Statement statement(*this, sql);
  while (statement.step()) {
  }
}

void Database::begin_immediate() {
  sqlite3* handle = checked_handle();
  // Only the connection's setting drops to 0; busy_timeout_ keeps the caller's value, from which
  // both the failing and the successful path restore it.
  sqlite().busy_timeout(handle, 0);
  try {
    execute("BEGIN IMMEDIATE");
  } catch (...) {
    sqlite().busy_timeout(handle, milliseconds(busy_timeout_));
    throw;
  }
  sqlite().busy_timeout(handle, milliseconds(busy_timeout_));
}

void Database::commit() {
  // A COMMIT outside a transaction is an SQLite error, hence the test. On a closed database
  // in_transaction() throws, so this is not silently skipped.
  if (in_transaction()) execute("COMMIT");
}

void Database::rollback() {
  if (in_transaction()) execute("ROLLBACK");
}

// SQLite turns autocommit off at BEGIN and on again when the transaction ends, including when an
// error made SQLite roll it back by itself.
bool Database::in_transaction() const { return sqlite().get_autocommit(checked_handle()) == 0; }

void Database::close() { handle_.reset(); }

Statement::Statement(Database& database, std::string_view sql)
    : database_(database), statement_(prepare(database.checked_handle(), sql)) {}

// Also valid after Database::close(): close_v2 keeps the connection's memory until its last
// statement is finalized.
Statement::~Statement() { sqlite().finalize(statement_); }

sqlite3_stmt* Statement::checked() const {
  database_.checked_handle();
  return statement_;
}

// A null statement can be stepped, but has no parameters. The closed check runs first, so a closed
// database is the error reported when both apply.
sqlite3_stmt* Statement::bindable() const {
  sqlite3_stmt* statement = checked();
  if (statement == nullptr) fail_programming("There is no statement to bind values to.");
  return statement;
}

void Statement::check_bind(int result) const {
  if (result != SQLITE_OK) fail(database_.checked_handle());
}

void Statement::bind_text(int parameter, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
  // away before step(). The explicit length keeps embedded NULs.
  check_bind(sqlite().bind_text64(bindable(), parameter, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bind_blob(int parameter, std::string_view bytes) {
  check_bind(sqlite().bind_blob64(bindable(), parameter, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

void Statement::bind_int64(int parameter, std::int64_t value) {
  check_bind(sqlite().bind_int64(bindable(), parameter, value));
}

void Statement::bind_double(int parameter, double value) {
  check_bind(sqlite().bind_double(bindable(), parameter, value));
}

void Statement::bind_null(int parameter) { check_bind(sqlite().bind_null(bindable(), parameter)); }

bool Statement::step() {
  sqlite3_stmt* statement = checked();
  if (statement == nullptr) return false;
  const int result = sqlite().step(statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // The error is read before the reset, which would report it again and keep the statement usable.
  const int code = sqlite().extended_errcode(database_.handle_.get());
  const DatabaseError error(kind_of(code), code, sqlite().errmsg(database_.handle_.get()));
  sqlite().reset(statement);
  throw error;
}

// The result is ignored because sqlite3_reset only repeats the error of the last step, which
// step() has already thrown.
void Statement::reset() { sqlite().reset(checked()); }

int Statement::column_count() const { return sqlite().column_count(checked()); }

// Ask for the type before reading the value: a read that converts the column leaves its reported
// type undefined.
ColumnType Statement::column_type(int column) const {
  switch (sqlite().column_type(checked(), column)) {
    case SQLITE_INTEGER:
      return ColumnType::Integer;
    case SQLITE_FLOAT:
      return ColumnType::Float;
    case SQLITE_TEXT:
      return ColumnType::Text;
    case SQLITE_BLOB:
      return ColumnType::Blob;
    default:
      return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int column) const { return sqlite().column_int64(checked(), column); }

double Statement::column_double(int column) const { return sqlite().column_double(checked(), column); }

std::string_view Statement::column_text(int column) const {
  // The text is fetched before its size, since fetching may convert the value and the size must be
  // that of the converted form. A null pointer, as for SQL NULL, gives an empty view; column_type
  // tells NULL from empty text.
  const auto* text = reinterpret_cast<const char*>(sqlite().column_text(checked(), column));
  if (text == nullptr) return {};
  return {text, static_cast<std::size_t>(sqlite().column_bytes(statement_, column))};
}

std::string_view Statement::column_blob(int column) const {
  const auto* bytes = static_cast<const char*>(sqlite().column_blob(checked(), column));
  // SQLite returns null for a zero-length blob as well as for NULL, so both read as empty and only
  // column_type tells them apart.
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite().column_bytes(statement_, column))};
}

}  // namespace pelmora::engine::store
