// ActionGate: the cross-process request gate. A gate is one SQLite file; its holder keeps the database's
// write reservation (BEGIN IMMEDIATE) for the whole guarded work, so every other attempt, from another
// process or another interpreter of this one, fails at once and is refused. The file's one row remembers
// the last request that finished, so that a repeat of it within the window is refused too.
//
// Besides the plain rules the gate mends three faults:
// - a refused entrant holds a read lock for an instant; the holder's COMMIT, which needs the database to
//   itself, waits a short while for it instead of failing "database is locked" after a successful request;
// - a gate that is destroyed while held (its interpreter torn down without __exit__) closes its connection,
//   which releases the reservation;
// - a gate file that SQLite reads as damaged (not a database, or malformed) is set aside as
//   "<file>.damaged" and a new one is started, one repairer at a time, instead of failing every request.
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/digest/sha256.h"
#include "engine/http/ascii.h"
#include "engine/store/database.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/number.h"
#include "py/path.h"
#include "py/store_error.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::actions {

namespace {

namespace store = engine::store;
using std::chrono::milliseconds;

constexpr std::string_view kCreateTable =
    "CREATE TABLE IF NOT EXISTS completed (id INTEGER PRIMARY KEY, signature TEXT, finished REAL)";
constexpr std::string_view kSelectLastFinish = "SELECT signature, finished FROM completed WHERE id = 1";
constexpr std::string_view kRecordFinish = "INSERT OR REPLACE INTO completed VALUES (1, ?, ?)";
// How long the finishing COMMIT (or ROLLBACK) waits for the brief read locks of refused entrants.
constexpr milliseconds kFinishBusyTimeout{2000};
// How long a repairer of a damaged file waits for another one.
constexpr milliseconds kRepairBusyTimeout{2000};

struct Gate {
  py::Ref path;      // the database file, as text
  py::Ref interval;  // the repeat window as given
  std::string directory_file;  // the folder and the database file in the file system's encoding
  std::string database_file;
  std::string signature;
  double window = 0;
  std::unique_ptr<store::Database> connection;  // while held: inside its write transaction
  auto refs() { return std::tie(path, interval); }
};
using Self = py::Instance<Gate>;

struct State {
  py::Ref gate_type;
  auto refs() { return std::tie(gate_type); }
};

// What an attempt needs, copied out of the gate so that it runs without the interpreter lock.
struct Request {
  std::string database_file;
  std::string signature;
  double window;
};

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool is_held_elsewhere(const store::DatabaseError& error) {
  if (error.kind() != store::ErrorKind::Operational) return false;
  std::string message = engine::http::ascii_lowered(error.what());
  return message.find("locked") != std::string::npos || message.find("busy") != std::string::npos;
}

bool is_damaged(const store::DatabaseError& error) {
  return error.is_not_a_database() || error.primary_code() == SQLITE_CORRUPT;
}

// The last finish was this request, less than the window ago (a finish in the future never counts).
bool is_repeat(store::Database& database, const Request& request) {
  store::Statement select(database, kSelectLastFinish);
  if (!select.step()) return false;
  if (select.column_type(0) != store::ColumnType::Text || select.column_text(0) != request.signature) return false;
  store::ColumnType finished_type = select.column_type(1);
  if (finished_type != store::ColumnType::Float && finished_type != store::ColumnType::Integer) return false;
  double elapsed = now() - select.column_double(1);
  return 0 <= elapsed && elapsed < request.window;
}

// One attempt: the open connection inside its write transaction, or null when the gate is refused.
std::unique_ptr<store::Database> try_take(const Request& request) {
  auto database = std::make_unique<store::Database>(request.database_file, store::OpenMode::ReadWriteCreate,
                                                    milliseconds(0));
  try {
    database->begin_immediate();
    database->execute(kCreateTable);
    if (is_repeat(*database, request)) {
      database->rollback();
      return nullptr;
    }
    return database;
  } catch (const store::DatabaseError& error) {
    database.reset();
    if (is_held_elsewhere(error)) return nullptr;
    throw;
  }
}

std::unique_ptr<store::Database> take(const Request& request) {
  try {
    return try_take(request);
  } catch (const store::DatabaseError& error) {
    if (!is_damaged(error)) throw;
  }
  // The repair lock keeps two repairers from setting aside each other's new files.
  store::Database repair_lock(request.database_file + ".repair", store::OpenMode::ReadWriteCreate,
                              kRepairBusyTimeout);
  try {
    repair_lock.execute("BEGIN IMMEDIATE");
  } catch (const store::DatabaseError& error) {
    if (is_held_elsewhere(error)) return nullptr;
    throw;
  }
  try {
    return try_take(request);  // another repairer may have started a new file already
  } catch (const store::DatabaseError& error) {
    if (!is_damaged(error)) throw;
  }
  std::filesystem::rename(request.database_file, request.database_file + ".damaged");
  return try_take(request);
}

const py::Signature init_signature("ActionGate", "directory, name, request, interval=");
void init(Self& self, const py::Arguments& args) {
  Gate& gate = self.value;
  py::Ref directory = py::Ref::check(PyOS_FSPath(args[0]));
  gate.path = py::join_path(directory.get(), std::string(py::utf8(args[1])) + ".sqlite3");
  gate.directory_file = py::file_system_path(directory.get());
  gate.database_file = py::file_system_path(gate.path.get());
  gate.signature = engine::digest::sha256_hex(py::utf8(args[2]));
  gate.interval = args.given(3) ? py::Ref::borrow(args[3])
                                : py::import_from("resources.lib.config", "ACTION_REPEAT_INTERVAL");
  gate.window = py::to_double(gate.interval.get());
  gate.connection.reset();
}

const py::Signature enter_signature("__enter__", "");
py::Ref enter(Self& self, const py::Arguments&) {
  Gate& gate = self.value;
  Request request{gate.database_file, gate.signature, gate.window};
  std::string directory = gate.directory_file;
  std::unique_ptr<store::Database> taken = py::without_gil_on_database([&] {
    std::filesystem::create_directories(directory);
    return take(request);
  });
  if (!taken) return py::boolean(false);
  gate.connection = std::move(taken);
  return py::boolean(true);
}

const py::Signature exit_signature("__exit__", "error_type, error, traceback");
py::Ref exit(Self& self, const py::Arguments& args) {
  // Taken out first: the gate is idle again whatever the finish does.
  std::unique_ptr<store::Database> database = std::move(self.value.connection);
  if (!database) return py::none();
  bool finished = args[0] == Py_None;
  std::string signature = self.value.signature;
  py::without_gil_on_database([&] {
    database->set_busy_timeout(kFinishBusyTimeout);
    if (finished) {
      store::Statement record(*database, kRecordFinish);
      record.bind_text(1, signature);
      record.bind_double(2, now());
      record.step();
      database->commit();
    } else {
      database->rollback();
    }
    database.reset();
  });
  return py::none();
}

py::Ref path(Self& self) { return self.value.path ? self.value.path : py::none(); }
py::Ref signature(Self& self) { return py::text(self.value.signature); }
py::Ref interval(Self& self) { return self.value.interval ? self.value.interval : py::none(); }
// The connection itself lives in C++: the attribute tells whether the gate holds one.
py::Ref connection(Self& self) { return self.value.connection ? py::boolean(true) : py::none(); }

PyMethodDef methods[] = {
    py::method<Gate, enter_signature, enter>("__enter__"),
    py::method<Gate, exit_signature, exit>("__exit__"),
    {},
};

PyGetSetDef properties[] = {
    py::property<Gate, path>("path"),
    py::property<Gate, signature>("signature"),
    py::property<Gate, interval>("interval"),
    py::property<Gate, connection>("connection"),
    {},
};

void body(py::ModuleBody<State>& module) {
  module.state.gate_type = py::TypeSpec<Gate>("resources.lib.actions.ActionGate")
                               .slot(Py_tp_init, py::initializer<Gate, init_signature, init>())
                               .methods(methods)
                               .properties(properties)
                               .create(module.module);
  module.add("ActionGate", module.state.gate_type);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.actions");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::actions
