// ActionGate: the cross-process request gate as a context manager. The gate's protocol (its file, the
// busy, refusal and repeat-window rules, the repair of a damaged file) is the store engine's
// (engine/store/gate.h); this type converts the arguments, runs the engine without the interpreter lock and
// maps its failures to Python's errors.
#include <memory>
#include <string>

#include "engine/store/gate.h"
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

struct Gate {
  py::Ref path;      // the database file, as text
  py::Ref interval;  // the repeat window as given
  std::string directory_file;  // the folder and the database file in the file system's encoding
  std::string database_file;
  std::string signature;
  double window = 0;
  std::unique_ptr<store::HeldGate> connection;  // while held
  auto refs() { return std::tie(path, interval); }
};
using Self = py::Instance<Gate>;

struct State {
  py::Ref gate_type;
  auto refs() { return std::tie(gate_type); }
};

const py::Signature init_signature("ActionGate", "directory, name, request, interval=");
void init(Self& self, const py::Arguments& args) {
  Gate& gate = self.value;
  py::Ref directory = py::Ref::check(PyOS_FSPath(args[0]));
  gate.path = py::join_path(directory.get(), std::string(py::utf8(args[1])) + ".sqlite3");
  gate.directory_file = py::file_system_path(directory.get());
  gate.database_file = py::file_system_path(gate.path.get());
  gate.signature = store::gate_signature(py::utf8(args[2]));
  gate.interval = args.given(3) ? py::Ref::borrow(args[3])
                                : py::import_from("resources.lib.config", "ACTION_REPEAT_INTERVAL");
  gate.window = py::to_double(gate.interval.get());
  gate.connection.reset();
}

const py::Signature enter_signature("__enter__", "");
py::Ref enter(Self& self, const py::Arguments&) {
  Gate& gate = self.value;
  // Copied out, so that the attempt runs without the interpreter lock.
  store::GateRequest request{gate.directory_file, gate.database_file, gate.signature, gate.window};
  std::unique_ptr<store::HeldGate> taken = py::without_gil_on_database([&] { return store::take_gate(request); });
  if (!taken) return py::boolean(false);
  gate.connection = std::move(taken);
  return py::boolean(true);
}

const py::Signature exit_signature("__exit__", "error_type, error, traceback");
py::Ref exit(Self& self, const py::Arguments& args) {
  // Taken out first: the gate is idle again whatever the finish does.
  std::unique_ptr<store::HeldGate> held = std::move(self.value.connection);
  if (!held) return py::none();
  bool finished = args[0] == Py_None;
  py::without_gil_on_database([&] {
    if (finished) {
      held->finish();
    } else {
      held->abandon();
    }
    held.reset();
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
  module.state.gate_type =
      module.add_type("ActionGate", py::TypeSpec<Gate>("resources.lib.actions.ActionGate")
                                        .slot(Py_tp_init, py::initializer<Gate, init_signature, init>())
                                        .methods(methods)
                                        .properties(properties));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.actions");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::actions
