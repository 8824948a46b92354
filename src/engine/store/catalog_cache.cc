#include "engine/store/catalog_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>

#include "engine/digest/sha256.h"
#include "engine/store/database.h"
#include "engine/store/gzip.h"

namespace pelmora::engine::store {

namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS cache (key TEXT PRIMARY KEY, body BLOB NOT NULL, expires REAL NOT NULL)";
constexpr std::string_view kCleanUp = "DELETE FROM cache WHERE expires <= ? OR substr(key, 1, ?) != ?";
constexpr std::string_view kSelect = "SELECT body FROM cache WHERE key = ? AND expires > ?";
constexpr std::string_view kInsert = "INSERT OR REPLACE INTO cache VALUES (?, ?, ?)";
constexpr std::string_view kFindTable = "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'cache'";
constexpr std::string_view kDeleteAll = "DELETE FROM cache";

// The gzip header holds whole seconds in 32 bits; a time outside them is written as 0 ("no time").
std::uint32_t gzip_mtime(double seconds) {
  return seconds >= 0 && seconds < 4294967296.0 ? static_cast<std::uint32_t>(seconds) : 0;
}

}  // namespace

std::string catalog_key_prefix(std::string_view revision, std::string_view policy_text) {
  std::string identity(revision);
  identity += policy_text;
  return digest::sha256_hex(identity) + ":";
}

std::chrono::milliseconds catalog_busy_timeout(double seconds) {
  double milliseconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds * 1000.0, 0.0, static_cast<double>(INT_MAX));
  return std::chrono::milliseconds(static_cast<long long>(milliseconds));
}

CatalogFile::CatalogFile(std::string path, std::chrono::milliseconds busy_timeout)
    : path_(std::move(path)), busy_timeout_(busy_timeout) {}

CatalogFile::~CatalogFile() = default;

void CatalogFile::set_busy_timeout(std::chrono::milliseconds busy_timeout) {
  std::lock_guard<std::mutex> lock(mutex_);
  busy_timeout_ = busy_timeout;
}

namespace {

// The device and inode of the file at path, or nothing when there is none.
std::optional<std::pair<unsigned long long, unsigned long long>> file_identity(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return std::pair<unsigned long long, unsigned long long>(status.st_dev, status.st_ino);
}

}  // namespace

template <class Operation>
auto CatalogFile::on_connection(Operation&& operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  try {
    if (database_) {
      auto identity = file_identity(path_);
      if (!identity || identity->first != device_ || identity->second != inode_) database_.reset();
    }
    if (!database_) {
      database_ = std::make_unique<Database>(path_, OpenMode::ReadWriteCreate, busy_timeout_);
      auto identity = file_identity(path_);
      device_ = identity ? identity->first : 0;
      inode_ = identity ? identity->second : 0;
    } else if (database_->busy_timeout() != busy_timeout_) {
      database_->set_busy_timeout(busy_timeout_);
    }
    return operation(*database_);
  } catch (...) {
    database_.reset();
    throw;
  }
}

void CatalogFile::prepare(std::string_view prefix, double now) {
  on_connection([&](Database& database) {
    database.execute(kSchema);
    Statement clean_up(database, kCleanUp);
    clean_up.bind_double(1, now);
    clean_up.bind_int64(2, static_cast<std::int64_t>(prefix.size()));
    clean_up.bind_text(3, prefix);
    clean_up.step();
    database.commit();
  });
}

std::optional<std::string> CatalogFile::read(std::string_view key, double now) {
  std::optional<std::string> compressed = on_connection([&](Database& database) -> std::optional<std::string> {
    Statement select(database, kSelect);
    select.bind_text(1, key);
    select.bind_double(2, now);
    if (!select.step()) return std::nullopt;
    return std::string(select.column_blob(0));
  });
  if (!compressed) return std::nullopt;
  try {
    return gzip_decompress(*compressed, kCatalogMaxBodyBytes);
  } catch (const CorruptGzip&) {
    return std::nullopt;
  } catch (const LimitExceeded&) {
    return std::nullopt;
  }
}

void CatalogFile::write(std::string_view key, std::string_view body, double expires, double now) {
  std::string compressed = gzip_compress(body, gzip_mtime(now));
  on_connection([&](Database& database) {
    Statement insert(database, kInsert);
    insert.bind_text(1, key);
    insert.bind_blob(2, compressed);
    insert.bind_double(3, expires);
    insert.step();
    database.commit();
  });
}

bool CatalogFile::exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

void CatalogFile::clear() {
  if (!exists(path_)) return;
  on_connection([&](Database& database) {
    bool has_table = Statement(database, kFindTable).step();
    if (!has_table) return;
    Statement(database, kDeleteAll).step();
    database.commit();
  });
}

}  // namespace pelmora::engine::store
