#include "engine/store/gate.h"

#include <sqlite3.h>

#include <chrono>
#include <filesystem>

#include "engine/digest/sha256.h"

namespace pelmora::engine::store {

namespace {

using std::chrono::milliseconds;

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS completed (id INTEGER PRIMARY KEY, signature TEXT, finished REAL)";
constexpr std::string_view kSelectLastFinish = "SELECT signature, finished FROM completed WHERE id = 1";
constexpr std::string_view kRecordFinish = "INSERT OR REPLACE INTO completed VALUES (1, ?, ?)";
// The connection hands its writes to the system without waiting for the disk: a request's finishing
// COMMIT would otherwise wait for four flushes (journal, folder, file) on every plugin request. The journal
// is still written first, so a process killed at any moment leaves a file that the next opener rolls back
// whole; only a crash of the system itself could leave a damaged file, which the repair below sets aside.
// The setting belongs to the connection: the file and its journal mode stay SQLite's defaults.
constexpr std::string_view kNoDiskWait = "PRAGMA synchronous = OFF";
// How long the finishing COMMIT (or ROLLBACK) waits for the brief read locks of refused entrants.
constexpr milliseconds kFinishBusyTimeout{2000};
// How long a repairer of a damaged file waits for another one.
constexpr milliseconds kRepairBusyTimeout{2000};

bool is_damaged(const DatabaseError& error) {
  return error.is_not_a_database() || error.primary_code() == SQLITE_CORRUPT;
}

// The last finish was this request, less than the window ago (a finish in the future never counts).
bool is_repeat(Database& database, const GateRequest& request, double now) {
  Statement select(database, kSelectLastFinish);
  if (!select.step()) return false;
  if (select.column_type(0) != ColumnType::Text || select.column_text(0) != request.signature) return false;
  ColumnType finished_type = select.column_type(1);
  if (finished_type != ColumnType::Float && finished_type != ColumnType::Integer) return false;
  double elapsed = now - select.column_double(1);
  return 0 <= elapsed && elapsed < request.window;
}

// One attempt: the open connection inside its write transaction, or null when the gate is refused.
std::unique_ptr<Database> try_take(const GateRequest& request, const GatePlatform& platform) {
  auto database = std::make_unique<Database>(request.database_file, OpenMode::ReadWriteCreate, milliseconds(0));
  try {
    database->execute(kNoDiskWait);
    database->begin_immediate();
    database->execute(kCreateTable);
    if (is_repeat(*database, request, platform.now())) {
      database->rollback();
      return nullptr;
    }
    return database;
  } catch (const DatabaseError& error) {
    database.reset();
    if (error.is_busy()) return nullptr;
    throw;
  }
}

std::unique_ptr<Database> take_or_repair(const GateRequest& request, const GatePlatform& platform) {
  try {
    return try_take(request, platform);
  } catch (const DatabaseError& error) {
    if (!is_damaged(error)) throw;
  }
  // The repair lock keeps two repairers from setting aside each other's new files.
  Database repair_lock(request.database_file + ".repair", OpenMode::ReadWriteCreate, kRepairBusyTimeout);
  try {
    repair_lock.execute("BEGIN IMMEDIATE");
  } catch (const DatabaseError& error) {
    if (error.is_busy()) return nullptr;
    throw;
  }
  try {
    return try_take(request, platform);  // another repairer may have started a new file already
  } catch (const DatabaseError& error) {
    if (!is_damaged(error)) throw;
  }
  platform.rename(request.database_file, request.database_file + ".damaged");
  return try_take(request, platform);
}

}  // namespace

GatePlatform::~GatePlatform() = default;

double GatePlatform::now() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void GatePlatform::create_directories(const std::string& folder) const {
  std::filesystem::create_directories(folder);
}

void GatePlatform::rename(const std::string& from, const std::string& to) const {
  std::filesystem::rename(from, to);
}

const GatePlatform& system_gate_platform() {
  static const GatePlatform platform;
  return platform;
}

std::string gate_signature(std::string_view request) { return digest::sha256_hex(request); }

HeldGate::HeldGate(std::unique_ptr<Database> connection, std::string signature, const GatePlatform& platform)
    : connection_(std::move(connection)), signature_(std::move(signature)), platform_(platform) {}

HeldGate::~HeldGate() = default;

void HeldGate::finish() {
  std::unique_ptr<Database> database = std::move(connection_);
  if (!database) return;
  database->set_busy_timeout(kFinishBusyTimeout);
  {
    Statement record(*database, kRecordFinish);
    record.bind_text(1, signature_);
    record.bind_double(2, platform_.now());
    record.step();
  }
  database->commit();
}

void HeldGate::abandon() {
  std::unique_ptr<Database> database = std::move(connection_);
  if (!database) return;
  database->set_busy_timeout(kFinishBusyTimeout);
  database->rollback();
}

std::unique_ptr<HeldGate> take_gate(const GateRequest& request, const GatePlatform& platform) {
  platform.create_directories(request.folder);
  std::unique_ptr<Database> connection = take_or_repair(request, platform);
  if (!connection) return nullptr;
  return std::make_unique<HeldGate>(std::move(connection), request.signature, platform);
}

}  // namespace pelmora::engine::store
