// SQLite databases through the system's libsqlite3 (the copy Python's sqlite3 module uses), with the
// behaviour of that module where a caller can see it: the open flags, the busy time-out, COMMIT and
// ROLLBACK only inside a transaction, and errors that say which Python sqlite3 exception they stand for.
//
// Values reach SQL only as bound "?" parameters: the SQL text of a statement is the program's own and never
// holds outside values.
//
// No state is shared between objects: each connection belongs to one owner and is used by one thread at
// a time, so calls that may wait on a lock can run with the interpreter lock released.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace pelmora::engine::store {

// The Python sqlite3 exception class an error stands for, as that module classifies SQLite's result codes;
// Programming is also used for the misuses that module itself refuses.
enum class ErrorKind {
  Operational,  // BUSY, LOCKED, CANTOPEN, IOERR, READONLY, FULL, ERROR (a bad statement) and the like
  Integrity,    // CONSTRAINT, MISMATCH
  Database,     // CORRUPT, NOTADB, FORMAT and any other code
  Data,         // TOOBIG
  Interface,    // MISUSE, RANGE
  Internal,     // INTERNAL, NOTFOUND
  NoMemory,     // NOMEM: Python raises MemoryError
  Programming,  // a closed database, more than one statement in one text
};

class DatabaseError : public Error {
 public:
  DatabaseError(ErrorKind kind, int code, const std::string& message);
  ~DatabaseError() override;
  ErrorKind kind() const { return kind_; }
  // SQLite's extended result code (Python's sqlite_errorcode); 0 for a Programming error.
  int code() const { return code_; }
  int primary_code() const { return code_ & 0xFF; }
  // SQLITE_NOTADB: the file exists but does not hold an SQLite database.
  bool is_not_a_database() const;
  // SQLITE_BUSY or SQLITE_LOCKED, with any extended code: another connection holds a lock this one needed.
  bool is_busy() const;

 private:
  ErrorKind kind_;
  int code_;
};

enum class OpenMode {
  ReadWriteCreate,  // what Python's sqlite3.connect does: the file is created when missing
  ReadWrite,
  ReadOnly,
};

class Database {
 public:
  // Opens path (a file name in the file system's encoding, or ":memory:"). Python's default busy
  // time-out is 5 s.
  explicit Database(const std::string& path, OpenMode mode = OpenMode::ReadWriteCreate,
                    std::chrono::milliseconds busy_timeout = std::chrono::seconds(5));
  // Closes the connection; an open transaction is rolled back.
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // How long a statement that meets another connection's lock retries before failing with SQLITE_BUSY.
  void set_busy_timeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds busy_timeout() const { return busy_timeout_; }

  // Runs one statement without parameters to its end.
  void execute(std::string_view sql);

  // "BEGIN IMMEDIATE" without any busy wait, whatever the connection's time-out: while another connection
  // holds the write reservation it fails at once with SQLITE_BUSY ("database is locked").
  void begin_immediate();
  // "COMMIT" and "ROLLBACK"; each does nothing outside a transaction.
  void commit();
  void rollback();
  bool in_transaction() const;

  // Ends the connection (rolling back an open transaction); using it afterwards is a Programming error.
  void close();
  bool is_open() const { return handle_ != nullptr; }

 private:
  friend class Statement;
  sqlite3* checked_handle() const;

  struct Closer {
    void operator()(sqlite3* handle) const;
  };
  std::unique_ptr<sqlite3, Closer> handle_;
  std::chrono::milliseconds busy_timeout_;
};

enum class ColumnType { Integer, Float, Text, Blob, Null };

// One prepared statement of a database, which it must not outlive. Parameters are numbered from 1 (the
// first "?"), columns from 0.
class Statement {
 public:
  Statement(Database& database, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind_text(int parameter, std::string_view text);  // UTF-8
  void bind_blob(int parameter, std::string_view bytes);
  void bind_int64(int parameter, std::int64_t value);
  void bind_double(int parameter, double value);
  void bind_null(int parameter);

  // Runs the statement up to its next row: true when a row is there to read, false when it has finished.
  bool step();
  // Makes the statement ready to run again; the bound values stay.
  void reset();

  int column_count() const;
  ColumnType column_type(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  // Valid until the next step, reset or read of the same column as another type.
  std::string_view column_text(int column) const;
  std::string_view column_blob(int column) const;

 private:
  sqlite3_stmt* checked() const;
  sqlite3_stmt* bindable() const;
  void check_bind(int result) const;

  Database& database_;
  sqlite3_stmt* statement_ = nullptr;  // null for a text without a statement (only white space or comments)
};

}  // namespace pelmora::engine::store
