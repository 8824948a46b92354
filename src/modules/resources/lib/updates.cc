// The update script: Kodi runs it (through its launcher resources/lib/updates.py) with the add-on id and,
// for the background check, the word "automatic"; its run hands both to the release update run. Beside it,
// the module offers the native update path, which has Kodi's own add-on manager do the update: Kodi's
// JSON-RPC call, a polled wait, the repository checks of Kodi's add-on database, the repository refresh
// and the walk through Kodi's add-on browser. Nothing in the add-on calls that path.
//
// The names the functions use (the other functions, the timing constants, the update button's control id)
// are read from the module's attributes at each call, as a Python module's functions read its globals.
// Kodi's modules are never imported here: the native path is handed Kodi's xbmc module and its monitor.
#include <chrono>
#include <climits>
#include <filesystem>
#include <string>

#include "engine/store/kodi_addons.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/path.h"
#include "py/store_error.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::updates {

namespace {

namespace store = engine::store;

constexpr long kAddonInformationUpdateControl = 8;
// The abort wait between the snapshot of the repository checks and the refresh builtin.
constexpr double kRefreshPause = 1.1;
constexpr const char* kOutdatedList = "addons://outdated";

struct State {
  py::Ref update_error;
  auto refs() { return std::tie(update_error); }
};

// A name the body bound in the module.
py::Ref global(PyObject* module, const char* name) { return py::attr(module, name); }

[[noreturn]] void fail(PyObject* module, const char* message) {
  py::raise(py::state_of<State>(module).update_error.get(), message);
}

bool is_decimal(PyObject* label) {
  if (!py::is_text(label)) return false;
  std::string_view text = py::utf8(label);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A test without arguments over the objects it was made with (a tuple), for wait_for.
py::Ref closure(PyMethodDef& definition, std::initializer_list<PyObject*> captured) {
  return py::Ref::check(PyCFunction_NewEx(&definition, py::tuple(captured).get(), nullptr));
}
PyObject* captured(PyObject* captures, Py_ssize_t index) { return PyTuple_GET_ITEM(captures, index); }

// --- Kodi's JSON-RPC call and the polled wait

const py::Signature rpc_signature("rpc", "xbmc, method, params");
py::Ref rpc(PyObject* module, const py::Arguments& args) {
  py::Ref request = py::keywords({{"jsonrpc", py::text("2.0").get()}, {"id", py::integer(1).get()},
                                  {"method", args[1]}, {"params", args[2]}});
  py::Ref text = py::json::dumps_text(request.get());
  py::Ref reply = py::json::loads(py::call_method(args[0], "executeJSONRPC", {text.get()}).get());
  if (py::contains(reply.get(), py::text("error").get())) fail(module, "Kodi rejected the update request");
  return py::item(reply.get(), py::text("result").get());
}

const py::Signature wait_signature("wait_for", "predicate, monitor, timeout, canceled=");
py::Ref wait_for(PyObject* module, const py::Arguments& args) {
  using Clock = std::chrono::steady_clock;
  PyObject* canceled = args.given(3) ? args[3] : Py_None;
  const double deadline = std::chrono::duration<double>(Clock::now().time_since_epoch()).count() +
                          py::to_double(args[2]);
  while (std::chrono::duration<double>(Clock::now().time_since_epoch()).count() < deadline) {
    if (py::truthy(canceled) && py::truthy(py::call(canceled).get())) return py::boolean(false);
    if (py::truthy(py::call(args[0]).get())) return py::boolean(true);
    py::Ref interval = global(module, "UPDATE_POLL_INTERVAL");
    if (py::truthy(py::call_method(args[1], "waitForAbort", {interval.get()}).get())) return py::boolean(false);
  }
  fail(module, "Kodi update operation timed out");
}

// --- the native update path

// The Python value of a column, as Python's sqlite3 gives it.
py::Ref column_value(const store::ColumnValue& value) {
  switch (value.type) {
    case store::ColumnType::Integer:
      return py::integer(value.integer);
    case store::ColumnType::Float:
      return py::real(value.real);
    case store::ColumnType::Text:
      return py::text(value.text);
    case store::ColumnType::Blob:
      return py::bytes(value.text);
    case store::ColumnType::Null:
      break;
  }
  return py::none();
}

const py::Signature checks_signature("repository_checks", "directory");
py::Ref repository_checks(PyObject* module, const py::Arguments& args) {
  std::filesystem::path folder(py::file_system_path(py::Ref::check(PyOS_FSPath(args[0])).get()));
  auto rows = py::without_gil_on_database([&] {
    std::optional<std::filesystem::path> live = store::live_addon_database(folder);
    return live ? std::optional(store::read_repository_checks(*live)) : std::nullopt;
  });
  if (!rows) fail(module, "Addon database is unavailable");
  py::Ref checks = py::new_dict();
  for (const store::RepositoryCheck& row : *rows) {
    py::set_item(checks.get(), column_value(row.addon_id).get(), column_value(row.last_check).get());
  }
  return checks;
}

// completed() of a refresh, over (module, directory, identifiers, previous): every repository shows a check
// value that is set and differs from the snapshot's.
const py::Signature completed_signature("completed", "");
py::Ref completed(PyObject* captures, const py::Arguments&) {
  py::Ref current = py::call(global(captured(captures, 0), "repository_checks").get(), {captured(captures, 1)});
  py::Ref walk = py::Ref::check(PyObject_GetIter(captured(captures, 2)));
  while (py::Ref identifier = py::Ref::steal(PyIter_Next(walk.get()))) {
    py::Ref value = py::get(current.get(), identifier.get());
    if (!py::truthy(value.get())) return py::boolean(false);
    py::Ref before = py::get(captured(captures, 3), identifier.get());
    if (!py::compare(value.get(), before.get(), Py_NE)) return py::boolean(false);
  }
  if (PyErr_Occurred()) py::rethrow();
  return py::boolean(true);
}
PyMethodDef completed_definition = py::function<completed_signature, completed>("completed");

const py::Signature refresh_signature("refresh_repositories", "xbmc, monitor, directory, dialog");
py::Ref refresh_repositories(PyObject* module, const py::Arguments& args) {
  PyObject* xbmc = args[0];
  PyObject* monitor = args[1];
  py::Ref params = py::keywords({{"type", py::text("xbmc.addon.repository").get()}, {"enabled", Py_True}});
  py::Ref result = py::call(global(module, "rpc").get(), {xbmc, py::text("Addons.GetAddons").get(), params.get()});
  py::Ref none_yet = py::new_list();
  py::Ref addons = py::get(result.get(), py::text("addons").get(), none_yet.get());
  py::Ref identifiers = py::Ref::check(PySet_New(nullptr));
  py::Ref walk = py::Ref::check(PyObject_GetIter(addons.get()));
  while (py::Ref entry = py::Ref::steal(PyIter_Next(walk.get()))) {
    if (PySet_Add(identifiers.get(), py::item(entry.get(), py::text("addonid").get()).get()) < 0) py::rethrow();
  }
  if (PyErr_Occurred()) py::rethrow();
  if (PySet_GET_SIZE(identifiers.get()) == 0) fail(module, "No enabled repository was found");
  py::Ref previous = py::call(global(module, "repository_checks").get(), {args[2]});
  if (py::truthy(py::call_method(monitor, "waitForAbort", {py::real(kRefreshPause).get()}).get())) {
    return py::boolean(false);
  }
  if (py::truthy(py::call_method(args[3], "iscanceled").get())) return py::boolean(false);
  py::call_method(xbmc, "executebuiltin", {py::text("UpdateAddonRepos").get(), Py_True});
  py::Ref test = closure(completed_definition, {module, args[2], identifiers.get(), previous.get()});
  return py::call(global(module, "wait_for").get(),
                  {test.get(), monitor, global(module, "UPDATE_REFRESH_TIMEOUT").get(),
                   py::attr(args[3], "iscanceled").get()});
}

// The tests of the browser walk's two waits, over (xbmc,).
const py::Signature window_test_signature("shown", "");
py::Ref outdated_list_shown(PyObject* captures, const py::Arguments&) {
  py::Ref path = py::call_method(captured(captures, 0), "getInfoLabel", {py::text("Container.FolderPath").get()});
  py::Ref trimmed = py::call_method(path.get(), "rstrip", {py::text("/").get()});
  return py::boolean(py::equal(trimmed.get(), py::text(kOutdatedList).get()));
}
py::Ref information_shown(PyObject* captures, const py::Arguments&) {
  return py::call_method(captured(captures, 0), "getCondVisibility",
                         {py::text("Window.IsActive(addoninformation)").get()});
}
PyMethodDef outdated_list_definition = py::function<window_test_signature, outdated_list_shown>("shown");
PyMethodDef information_definition = py::function<window_test_signature, information_shown>("shown");

void builtin(PyObject* xbmc, const std::string& command) {
  py::call_method(xbmc, "executebuiltin", {py::text(command).get()});
}
py::Ref info_label(PyObject* xbmc, const char* label) {
  return py::call_method(xbmc, "getInfoLabel", {py::text(label).get()});
}
// One settle wait of the walk; true when Kodi asked to stop.
bool settle(PyObject* module, PyObject* monitor) {
  py::Ref interval = global(module, "UPDATE_POLL_INTERVAL");
  return py::truthy(py::call_method(monitor, "waitForAbort", {interval.get()}).get());
}
// Waits for one of Kodi's windows; false when Kodi asked to stop.
bool wait_for_window(PyObject* module, PyMethodDef& test, PyObject* xbmc, PyObject* monitor) {
  py::Ref predicate = closure(test, {xbmc});
  return py::truthy(py::call(global(module, "wait_for").get(),
                             {predicate.get(), monitor, global(module, "UPDATE_UI_TIMEOUT").get()}).get());
}

const py::Signature native_signature("start_native_update", "xbmc, monitor, addon_id, before_install=");
py::Ref start_native_update(PyObject* module, const py::Arguments& args) {
  PyObject* xbmc = args[0];
  PyObject* monitor = args[1];
  PyObject* addon_id = args[2];
  builtin(xbmc, "ActivateWindow(AddonBrowser,addons://outdated/,return)");
  if (!wait_for_window(module, outdated_list_definition, xbmc, monitor)) return py::none();
  builtin(xbmc, "Action(FirstPage)");
  if (settle(module, monitor)) return py::none();
  py::Ref count = info_label(xbmc, "Container.NumItems");
  if (!is_decimal(count.get())) fail(module, "Kodi update list is unavailable");
  // One turn more than the list has entries; a count beyond any real list is walked as far as Kodi lets it.
  std::string digits(py::utf8(count.get()));
  unsigned long long turns = digits.size() > 18 ? ULLONG_MAX : std::stoull(digits) + 1;
  bool found = false;
  for (unsigned long long turn = 0; turn < turns && !found; ++turn) {
    py::Ref active = py::call_method(xbmc, "getCondVisibility", {py::text("Window.IsActive(addonbrowser)").get()});
    if (!py::truthy(active.get())) return py::none();
    if (py::equal(info_label(xbmc, "ListItem.AddonID").get(), addon_id)) {
      found = true;
    } else {
      builtin(xbmc, "Action(Down)");
      if (settle(module, monitor)) return py::none();
    }
  }
  if (!found) {
    builtin(xbmc, "ActivateWindow(Home)");
    return py::boolean(false);
  }
  builtin(xbmc, "Action(Info)");
  if (!wait_for_window(module, information_definition, xbmc, monitor)) return py::none();
  if (!py::equal(info_label(xbmc, "ListItem.AddonID").get(), addon_id) ||
      !py::truthy(info_label(xbmc, "ListItem.Property(Addon.ValidUpdateVersion)").get())) {
    fail(module, "Kodi did not select an update for this addon");
  }
  PyObject* before_install = args.given(3) ? args[3] : Py_None;
  if (py::truthy(before_install)) py::call(before_install);
  py::Ref control = py::Ref::check(PyObject_Str(global(module, "ADDON_INFORMATION_UPDATE_CONTROL").get()));
  builtin(xbmc, "SendClick(addoninformation," + std::string(py::utf8(control.get())) + ")");
  return py::boolean(true);
}

// --- the script entry

const py::Signature run_signature("run", "addon_id, automatic=");
py::Ref run(PyObject*, const py::Arguments& args) {
  // The script is started by RunScript, which any add-on can send: it updates this add-on only, never the
  // folder of another one.
  if (!py::equal(args[0], py::import_from("config", "ADDON_ID").get())) {
    py::raise(PyExc_ValueError, "Update of another addon refused");
  }
  py::Ref run_release_update = py::import_from("release_updates", "run");
  return py::call(run_release_update.get(), {args[0], args.given(1) ? args[1] : Py_False});
}

PyMethodDef functions[] = {
    py::function<rpc_signature, rpc>("rpc"),
    py::function<checks_signature, repository_checks>("repository_checks"),
    py::function<wait_signature, wait_for>("wait_for"),
    py::function<refresh_signature, refresh_repositories>("refresh_repositories"),
    py::function<native_signature, start_native_update>("start_native_update"),
    py::function<run_signature, run>("run"),
    {},
};

// The script's main block: sys.argv is [script path, add-on id, optional "automatic", ...].
void main_block(PyObject* module) {
  py::Ref argv = py::import_from("sys", "argv");
  py::Ref addon_id = py::Ref::check(PySequence_GetItem(argv.get(), 1));
  Py_ssize_t count = PySequence_Size(argv.get());
  if (count < 0) py::rethrow();
  bool automatic = count >= 3 && py::equal(py::Ref::check(PySequence_GetItem(argv.get(), 2)).get(),
                                           py::text("automatic").get());
  py::call(global(module, "run").get(), {addon_id.get()}, py::keywords({{"automatic", py::boolean(automatic).get()}}).get());
}

void body(py::ModuleBody<State>& module) {
  module.state.update_error = py::new_exception("resources.lib.updates.UpdateError", PyExc_Exception);
  module.add("UpdateError", module.state.update_error);
  for (const char* name : {"UPDATE_POLL_INTERVAL", "UPDATE_REFRESH_TIMEOUT", "UPDATE_UI_TIMEOUT"}) {
    module.add(name, py::import_from("config", name));
  }
  module.add("ADDON_INFORMATION_UPDATE_CONTROL", py::integer(kAddonInformationUpdateControl));
  module.add_functions(functions);
  if (py::text_equals(py::attr(module.module, "__name__").get(), "__main__")) main_block(module.module);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.updates");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::updates
