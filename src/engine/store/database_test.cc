/*
 * Checks the connection and statement classes against real SQLite databases, in memory or in a
 * scratch folder. Values are written and read back, and failures are compared by kind, code and
 * message, in one test with the answers of Python's own sqlite3 module. The locking tests set two
 * connections, or this process and a Python process, against each other on one file. They depend
 * on a strict order: one side must hold the write reservation before the other tries, and must
 * release it before the final reads.
 */
#include "engine/store/database.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::store {
namespace {

using std::chrono::milliseconds;

// A folder of its own for one test, emptied at the start and deleted at the end. Declare it before
// the databases inside it, so that they are destroyed, and their files closed, before the folder
// is removed.
class ScratchFolder {
 public:
  // The process id and test name keep parallel runs apart. current_test_info() is null outside a
  // running test, so this must be constructed within a test body.
  ScratchFolder()
      : path_(std::filesystem::temp_directory_path() /
              ("pelmora-store-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    // A killed run may have left a folder of the same name, as process ids are reused.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Gives the Python exception class names, which must match type(e).__name__ in the script below
// exactly.
const char* kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Operational: return "OperationalError";
    case ErrorKind::Integrity: return "IntegrityError";
    case ErrorKind::Database: return "DatabaseError";
    case ErrorKind::Data: return "DataError";
    case ErrorKind::Interface: return "InterfaceError";
    case ErrorKind::Internal: return "InternalError";
    case ErrorKind::NoMemory: return "MemoryError";
    case ErrorKind::Programming: return "ProgrammingError";
  }
  return "?";
}

TEST(DatabaseTest, BindsAndReadsEveryType) {
  Database database(":memory:");
  database.execute("CREATE TABLE t (a, b, c, d, e)");
  Statement insert(database, "INSERT INTO t VALUES (?, ?, ?, ?, ?)");
  // The length is given because the text contains a NUL: "caf" is 3 bytes, the accented letter 2,
  // then space, NUL, space and x make 9. Without it the string would end after 6 bytes.
  const std::string text("caf\xC3\xA9 \0 x", 9);
  const std::string blob("\x1f\x8b\0\xff", 4);
  insert.bind_text(1, text);
  insert.bind_blob(2, blob);
  // The magnitude is 2^53 + 1, which a double cannot hold, so a detour through floating point
  // would change the last digit.
  insert.bind_int64(3, -9007199254740993);
  // A quarter is exact in binary, so the value can be compared with plain equality below.
  insert.bind_double(4, 1700000000.25);
  insert.bind_null(5);
  EXPECT_FALSE(insert.step());
  // SQLite refuses to bind to a statement that has been stepped and not reset.
  insert.reset();
  // An empty literal still has a non-null pointer, so this stores a zero-length blob and not NULL;
  // the second row's type check below depends on that.
  insert.bind_blob(2, "");
  EXPECT_FALSE(insert.step());  // the other values stay bound

  Statement select(database, "SELECT a, b, c, d, e FROM t ORDER BY rowid");
  ASSERT_TRUE(select.step());
  ASSERT_EQ(select.column_count(), 5);
  EXPECT_EQ(select.column_type(0), ColumnType::Text);
  EXPECT_EQ(select.column_text(0), text);
  EXPECT_EQ(select.column_type(1), ColumnType::Blob);
  EXPECT_EQ(select.column_blob(1), blob);
  EXPECT_EQ(select.column_type(2), ColumnType::Integer);
  EXPECT_EQ(select.column_int64(2), -9007199254740993);
  EXPECT_EQ(select.column_type(3), ColumnType::Float);
  EXPECT_EQ(select.column_double(3), 1700000000.25);
  EXPECT_EQ(select.column_type(4), ColumnType::Null);
  ASSERT_TRUE(select.step());
  EXPECT_EQ(select.column_type(1), ColumnType::Blob);
  EXPECT_EQ(select.column_blob(1), "");
  EXPECT_EQ(select.column_int64(2), -9007199254740993);
  EXPECT_FALSE(select.step());
}

// Each case runs its statements on a new in-memory database, the last one failing; the error must be the
// Python sqlite3 exception class, message and code that Python's own module gives.
TEST(DatabaseTest, ErrorsMatchPythonsSqlite3) {
  const std::vector<std::vector<std::string>> cases = {
      {"SELEC 1"},
      {"SELECT * FROM missing"},
      {"CREATE TABLE t (k TEXT PRIMARY KEY)", "INSERT INTO t VALUES ('a')", "INSERT INTO t VALUES ('a')"},
      {"CREATE TABLE t (k NOT NULL)", "INSERT INTO t VALUES (NULL)"},
      {"CREATE TABLE t (k INTEGER PRIMARY KEY)", "INSERT INTO t VALUES ('x')"},
      {"SELECT 1; SELECT 2"},
      {"COMMIT"},
      {"BEGIN", "BEGIN"},
  };
  std::vector<std::string> records;
  std::vector<std::string> ours;
  for (const auto& statements : cases) {
    std::string record;
    for (const std::string& sql : statements) record += sql + '\n';
    // A case travels to Python as one record with a statement per line, split there by
    // splitlines(), so no statement may contain a line break.
    records.push_back(record);
    Database database(":memory:");
    std::string answer = "no error";
    try {
      for (const std::string& sql : statements) database.execute(sql);
    } catch (const DatabaseError& error) {
      // A Programming error carries code 0 here, while Python's exception has no sqlite_errorcode
      // and prints None; the two are made to read alike.
      answer = std::string(kind_name(error.kind())) + "|" + error.what() + "|" +
               (error.kind() == ErrorKind::Programming ? "None" : std::to_string(error.code()));
    }
    ours.push_back(answer);
  }
  // isolation_level=None stops the Python module from opening transactions by itself, so both
  // sides run exactly the listed statements.
  const std::vector<std::string> expected = testing::python_records(R"(
import sqlite3
for record in read_records():
    connection = sqlite3.connect(':memory:', isolation_level=None)
    answer = 'no error'
    try:
        for sql in record.decode().splitlines():
            connection.execute(sql)
    except sqlite3.Error as e:
        answer = '%s|%s|%s' % (type(e).__name__, e, getattr(e, 'sqlite_errorcode', None))
    print(answer)
)",
                                                                    records);
  // Fatal on a mismatch, because the loop below indexes expected by case number.
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << cases[i].back();
}

TEST(DatabaseTest, MisuseIsAProgrammingOrInterfaceError) {
  Database database(":memory:");
  Statement select(database, "SELECT ?");
  try {
    // "SELECT ?" has a single parameter, so number 2 is out of range. SQLite answers SQLITE_RANGE,
    // which kind_of maps to Interface.
    select.bind_int64(2, 1);
    FAIL();
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Interface);
    EXPECT_EQ(error.primary_code(), SQLITE_RANGE);
  }
  // Compiles to a null statement, which step() reports as finished without calling SQLite.
  Statement nothing(database, "  -- only a comment");
  EXPECT_FALSE(nothing.step());
  // Closed while both statements still exist; they are finalized only when the test ends.
  database.close();
  EXPECT_FALSE(database.is_open());
  // The three calls reach the closed check by different ways: compiling a new statement, stepping
  // an old one, and asking whether a transaction is open.
  for (const auto& use : std::vector<std::function<void()>>{
           [&] { database.execute("SELECT 1"); },
           [&] { select.step(); },
           [&] { database.commit(); },
       }) {
    try {
      use();
      FAIL();
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::Programming);
      EXPECT_STREQ(error.what(), "Cannot operate on a closed database.");
    }
  }
}

TEST(DatabaseTest, FilesThatCannotBeUsed) {
  ScratchFolder folder;
  try {
    // SQLite can create a missing file but not missing folders, so the constructor itself throws.
    Database database(folder.file("missing/folder/x.sqlite3"));
    FAIL();
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Operational);
    EXPECT_EQ(error.primary_code(), SQLITE_CANTOPEN);
    EXPECT_STREQ(error.what(), "unable to open database file");
  }

  // A damaged file opens; its first statement tells that it is no database.
  const std::string damaged = folder.file("damaged.sqlite3");
  // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
  // before SQLite opens it.
  std::ofstream(damaged) << std::string(4096, 'x');
  Database database(damaged);
  try {
    // SQLite reads the file header only when a statement needs the file, which is why the
    // constructor above succeeds and the failure comes here.
    database.begin_immediate();
    FAIL();
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Database);
    EXPECT_TRUE(error.is_not_a_database());
    EXPECT_STREQ(error.what(), "file is not a database");
  }

  try {
    // ReadWrite leaves out the create flag, so a missing file is an error; the check after it
    // makes sure that the failed open left no file behind.
    Database read_only(folder.file("new.sqlite3"), OpenMode::ReadWrite);
    FAIL();
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.primary_code(), SQLITE_CANTOPEN);
    EXPECT_FALSE(error.is_not_a_database());
  }
  EXPECT_FALSE(std::filesystem::exists(folder.file("new.sqlite3")));
}

TEST(DatabaseTest, TransactionsCommitAndRollBack) {
  ScratchFolder folder;
  const std::string path = folder.file("t.sqlite3");
  Database database(path);
  database.execute("CREATE TABLE t (v)");
  database.commit();  // nothing open: nothing happens
  EXPECT_FALSE(database.in_transaction());

  database.begin_immediate();
  EXPECT_TRUE(database.in_transaction());
  database.execute("INSERT INTO t VALUES (1)");
  database.rollback();
  EXPECT_FALSE(database.in_transaction());
  database.rollback();

  database.begin_immediate();
  database.execute("INSERT INTO t VALUES (2)");
  database.commit();

  // A second connection sees only committed rows. A failed rollback would show the 1 as well, and
  // a lost commit would give NULL, read as an empty text.
  Database other(path);
  Statement count(other, "SELECT group_concat(v) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_text(0), "2");
}

// While one connection holds the write reservation, another's BEGIN IMMEDIATE fails at once with
// "database is locked", whatever its own time-out (a wait here would outlast the test's time limit), and
// its time-out applies again to the statements after it.
TEST(DatabaseTest, BeginImmediateDoesNotWait) {
  ScratchFolder folder;
  const std::string path = folder.file("gate.sqlite3");
  Database holder(path, OpenMode::ReadWriteCreate, milliseconds(0));
  holder.execute("CREATE TABLE completed (id INTEGER PRIMARY KEY, signature TEXT, finished REAL)");
  holder.begin_immediate();

  // The hour makes a wait impossible to overlook: begin_immediate() can return in time only by
  // switching the time-out off.
  Database contender(path, OpenMode::ReadWriteCreate, std::chrono::hours(1));
  try {
    contender.begin_immediate();
    FAIL();
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Operational);
    EXPECT_EQ(error.primary_code(), SQLITE_BUSY);
    EXPECT_STREQ(error.what(), "database is locked");
    EXPECT_TRUE(error.is_busy());
  }
  EXPECT_FALSE(contender.in_transaction());
  // The getter reads the stored value, so this alone doesn't prove that SQLite got its time-out
  // back; the write below, which has to wait, does.
  EXPECT_EQ(contender.busy_timeout(), std::chrono::hours(1));

  // The contender's own time-out waits for the holder's commit.
  std::thread finisher([&] {
    std::this_thread::sleep_for(milliseconds(200));
    holder.commit();
  });
  contender.execute("INSERT OR REPLACE INTO completed VALUES (1, 'a', 1.5)");
  // Must come before the holder is used again on the main thread.
  finisher.join();

  // With no time-out of its own a plain write fails at once too.
  holder.begin_immediate();
  contender.set_busy_timeout(milliseconds(0));
  EXPECT_THROW(contender.execute("INSERT OR REPLACE INTO completed VALUES (1, 'b', 2.5)"), DatabaseError);
  holder.rollback();
}

// Busy is told by the result code, whatever the message says.
TEST(DatabaseTest, BusyIsTheBusyOrLockedResultCode) {
  // Messages and codes are mixed on purpose: some busy codes have an empty message, and some other
  // errors mention "locked" or "busy". SQLITE_IOERR_LOCK is 3850, whose low byte is 10,
  // SQLITE_IOERR, so it doesn't count as busy despite its name.
  const struct {
    int code;
    const char* message;
    bool busy;
  } cases[] = {
      {SQLITE_BUSY, "database is locked", true},
      {SQLITE_BUSY_SNAPSHOT, "", true},
      {SQLITE_BUSY_RECOVERY, "database is locked", true},
      {SQLITE_LOCKED, "database table is locked", true},
      {SQLITE_LOCKED_SHAREDCACHE, "", true},
      {SQLITE_IOERR_LOCK, "disk I/O error", false},
      {SQLITE_CANTOPEN, "unable to open database file /home/locked/busy.sqlite3", false},
      {SQLITE_ERROR, "no such table: busy", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DatabaseError(ErrorKind::Operational, c.code, c.message).is_busy(), c.busy) << c.code;
  }
}

// The file is the one Python's sqlite3 reads: a Python process holding the reservation refuses this one.
TEST(DatabaseTest, SharesLocksWithPython) {
  ScratchFolder folder;
  const std::string path = folder.file("navigation.sqlite3");
  // The script takes the reservation, reports it, then waits for a line on standard input before
  // writing and committing, so this test decides how long the lock is held.
  const std::string script = R"(
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], timeout=0, isolation_level=None)
connection.execute('BEGIN IMMEDIATE')
print('held', flush=True)
sys.stdin.readline()
connection.execute('CREATE TABLE IF NOT EXISTS completed (id INTEGER PRIMARY KEY, signature TEXT, finished REAL)')
connection.execute('INSERT OR REPLACE INTO completed VALUES (1, ?, ?)', ('s' * 64, 12.5))
connection.commit()
)";
  std::ofstream(folder.file("hold.py")) << script;
  const std::string fifo = folder.file("release");
  // A named pipe becomes the script's standard input, since popen gives only one direction and
  // that one is used to read its output.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  FILE* python = ::popen(("/usr/bin/python3 '" + folder.file("hold.py") + "' '" + path + "' < '" + fifo + "'").c_str(), "r");
  ASSERT_NE(python, nullptr);
  // Opening a pipe for writing blocks until a reader opens it. The shell started above does so for
  // its redirection, so this must follow popen or the test would hang.
  std::ofstream release(fifo);
  char line[16] = {};
  // Blocks until the script prints, which it does only after BEGIN IMMEDIATE succeeded; from here
  // on the lock is certainly held.
  ASSERT_NE(std::fgets(line, sizeof line, python), nullptr);
  EXPECT_STREQ(line, "held\n");

  Database contender(path, OpenMode::ReadWriteCreate, milliseconds(0));
  try {
    contender.begin_immediate();
    FAIL();
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.primary_code(), SQLITE_BUSY);
  }
  // The line break lets readline() return, and endl also flushes it into the pipe.
  release << "go" << std::endl;
  release.close();
  // Waits for the script to exit, and status 0 means that its commit went through. The lock is
  // therefore free and the row is in the file before the reads below.
  EXPECT_EQ(::pclose(python), 0);

  contender.set_busy_timeout(std::chrono::seconds(10));
  // Takes the reservation that was refused above, on the same connection, showing that the earlier
  // failure left it usable.
  contender.begin_immediate();
  Statement read(contender, "SELECT signature, finished FROM completed WHERE id = 1");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.column_text(0), std::string(64, 's'));
  EXPECT_EQ(read.column_double(1), 12.5);
  contender.rollback();
}

}  // namespace
}  // namespace pelmora::engine::store
