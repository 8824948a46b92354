// The catalogue cache's file: byte values with an absolute expiry in one table of an SQLite file, stored as
// gzip members under keys that begin with the cache's prefix. The prefix is hashed from the build's revision
// and the cache policy, so that rows of another build or policy are never served and are dropped when a
// cache is next prepared on the file.
//
// The operations of one CatalogFile share a connection, opened by the first and kept while they succeed and
// the path still names the file it opened, so that a request pays for one open and one reading of the
// schema; between operations it holds no lock on the file, so other processes read and write as before. A
// failed operation closes it (rolling back what it began), and so does a file removed or replaced under it:
// the next operation opens the path afresh. Operations are serialised by the object and may run on any thread,
// with the interpreter lock released (they may wait on another process's lock). Failures are thrown as
// DatabaseError; stored data that cannot be read back is a miss, never an error.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace pelmora::engine::store {

// The file's name inside a source's folder.
inline constexpr std::string_view kCatalogFileName = "catalog.sqlite3";
// A stored body that would inflate beyond this is taken as damaged data (a miss), not decompressed.
inline constexpr std::size_t kCatalogMaxBodyBytes = 256u << 20;

// The key prefix of a cache: the SHA-256 of the revision followed by the policy's text form, in 64
// lower-case hex digits, then ":".
std::string catalog_key_prefix(std::string_view revision, std::string_view policy_text);

// Whether an entry that expires at `expires` may still be served at `now` (both in seconds since the Unix
// epoch): only while its expiry lies strictly ahead.
inline bool catalog_entry_is_live(double expires, double now) { return expires > now; }

// A policy's database time-out, given in seconds, as the whole milliseconds SQLite waits: NaN and
// negative values wait not at all, huge ones are capped.
std::chrono::milliseconds catalog_busy_timeout(double seconds);

class Database;

class CatalogFile {
 public:
  // path: the database file in the file system's encoding.
  CatalogFile(std::string path, std::chrono::milliseconds busy_timeout);
  ~CatalogFile();
  CatalogFile(const CatalogFile&) = delete;
  CatalogFile& operator=(const CatalogFile&) = delete;

  // The busy time-out of the operations that follow.
  void set_busy_timeout(std::chrono::milliseconds busy_timeout);

  // Creates the table when missing, then deletes every row that has expired at `now` or whose key does not
  // begin with `prefix`. The file is created when missing (its folder must exist).
  void prepare(std::string_view prefix, double now);
  // The body stored under key while it has not expired; nothing for a miss, an expired row or a body that
  // is not gzip data (or would inflate beyond kCatalogMaxBodyBytes). A read never deletes a row.
  std::optional<std::string> read(std::string_view key, double now);
  // Stores body under key until `expires`, compressed at level 9 with `now` as the gzip header's time; a
  // row of the same key is replaced.
  void write(std::string_view key, std::string_view body, double expires, double now);
  // Deletes every row, whatever its prefix or expiry. A missing file stays missing; a file without the
  // table is left as it is.
  void clear();

  // Whether a file is there at path (clear has nothing to do without one).
  static bool exists(const std::string& path);

 private:
  // Runs operation(connection) under the object's lock, on the shared connection (opened when there is
  // none), which a failure closes.
  template <class Operation>
  auto on_connection(Operation&& operation);

  std::string path_;
  std::chrono::milliseconds busy_timeout_;
  std::mutex mutex_;
  std::unique_ptr<Database> database_;
  // The device and inode of the file the connection opened.
  unsigned long long device_ = 0, inode_ = 0;
};

}  // namespace pelmora::engine::store
