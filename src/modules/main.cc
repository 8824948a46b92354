// The plugin entry: Kodi runs it once per plugin request, in a fresh interpreter, with the plugin base URL,
// the request handle and the query string. It holds the "navigation" request gate for the whole request,
// shows the request's status toast, and serves the request with one facade, one GUI and one router.
//
// The names the functions use (PelmoraAPI, PelmoraGUI, ...) are read from the module's attributes at each
// call, as a Python module's functions read its globals.
#include <string>

#include "modules/definitions.h"
#include "modules/entry_path.h"
#include "modules/resources/lib/request.h"
#include "py/call.h"
#include "py/json.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::main {

namespace {

struct State {
  // The GUI of the request being served: the builtins it queued run once the gate is left.
  py::Ref request_gui;
  auto refs() { return std::tie(request_gui); }
};

// A name the body bound in the module.
py::Ref global(PyObject* module, const char* name) { return py::attr(module, name); }

// The identity the gate compares: [base URL, sorted [name, value] pairs] as JSON, non-ASCII kept.
py::Ref request_identity(PyObject* base_url, PyObject* params) {
  py::Ref pairs = py::Ref::check(PyDict_Items(params));
  if (PyList_Sort(pairs.get()) < 0) py::rethrow();
  py::Ref identity = py::new_list();
  py::append(identity.get(), base_url);
  py::append(identity.get(), pairs.get());
  return py::json::dumps_text(identity.get(), {.ensure_ascii = false});
}

// The status toast of an accepted request, chosen by its action.
const char* status_message(PyObject* params) {
  py::Ref action = py::get(params, py::text("action").get());
  if (py::text_equals(action.get(), "play")) return "Preparando reprodução...";
  if (py::text_equals(action.get(), "search")) {
    return py::truthy(py::get(params, py::text("query").get()).get()) ? "Pesquisando..." : "Abrindo pesquisa...";
  }
  if (py::text_equals(action.get(), "check_update")) return "Verificando atualizações...";
  if (py::text_equals(action.get(), "settings")) return "Abrindo configurações...";
  return "Carregando...";
}

// Leaves the gate as a with statement would: with the error that ends the block, or with none.
void leave_gate(PyObject* gate, const py::Error* error) {
  if (!error) {
    py::call_method(gate, "__exit__", {Py_None, Py_None, Py_None});
    return;
  }
  PyObject* exception = error->exception();
  py::Ref traceback = py::Ref::steal(PyException_GetTraceback(exception));
  if (!traceback) traceback = py::none();
  py::call_method(gate, "__exit__", {reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception, traceback.get()});
}

// Ends a request that an escaping error left unanswered, so that Kodi is never left waiting for it: a
// play request is resolved as failed, any other ends its directory as failed. The escaping error stays
// the one reported; a failure here is dropped for it.
void answer_failed(PyObject* gui, PyObject* params) {
  try {
    py::Ref answered = py::attr_if_present(gui, "answered");
    if (!answered || py::truthy(answered.get())) return;
    if (py::text_equals(py::get(params, py::text("action").get()).get(), "play")) {
      py::call_method(gui, "cancel_playback");
    } else {
      py::call_method(gui, "finish", {Py_False});
    }
  } catch (const py::Error&) {
  }
}

const py::Signature execute_signature("execute",
                                      "addon_handle, base_url, query_string, addon, profile_path, settings, params");
py::Ref execute(PyObject* module, const py::Arguments& args) {
  PyObject* handle = args[0];
  PyObject* base_url = args[1];
  PyObject* query_string = args[2];
  PyObject* addon = args[3];
  PyObject* settings = args[5];
  PyObject* params = args[6];
  py::Ref api = py::call(global(module, "PelmoraAPI").get(), {},
                         py::keywords({{"profile_path", args[4]},
                                       {"source_id", py::attr(settings, "source_id").get()}}).get());
  py::call_method(settings, "sync_source", {py::attr(api.get(), "source_info").get()});
  py::Ref current = py::call_method(api.get(), "source_info_for",
                                    {py::get(params, py::text("source").get(), py::text("").get()).get()});
  py::Ref gui = py::call(global(module, "PelmoraGUI").get(), {handle, base_url},
                         py::keywords({{"source_id", py::attr(current.get(), "id").get()},
                                       {"preferred_backend", py::attr(settings, "player").get()}}).get());
  py::state_of<State>(module).request_gui = gui;
  py::Ref router = py::call(global(module, "PelmoraPlugin").get(), {},
                            py::keywords({{"api_service", api.get()}, {"gui_service", gui.get()},
                                          {"settings", settings}}).get());
  // The facade is closed whatever happens; an error of closing replaces the request's own.
  try {
    py::call_method(router.get(), "execute", {query_string});
    if (!py::contains(params, py::text("action").get())) {
      py::Ref services = py::call(global(module, "StartupServices").get(), {addon, gui.get()});
      py::call_method(services.get(), "run");
    }
  } catch (const py::Error& error) {
    try {
      py::call_method(api.get(), "close");
    } catch (const py::Error& failure) {
      py::set_context(failure.exception(), error.exception());
      throw;
    }
    throw;
  }
  py::call_method(api.get(), "close");
  return py::none();
}

const py::Signature run_signature("run", "argv");
py::Ref run(PyObject* module, const py::Arguments& args) {
  PyObject* argv = args[0];
  py::Ref addon_module = py::import("xbmcaddon");
  py::Ref vfs = py::import("xbmcvfs");
  py::Ref config = global(module, "config");
  py::Ref addon = py::call_method(addon_module.get(), "Addon", {py::attr(config.get(), "ADDON_ID").get()});
  py::Ref handle = py::Ref::check(PyNumber_Long(py::Ref::check(PySequence_GetItem(argv, 1)).get()));
  py::Ref base_url = py::Ref::check(PySequence_GetItem(argv, 0));
  Py_ssize_t count = PySequence_Size(argv);
  if (count < 0) py::rethrow();
  py::Ref query_string = count > 2 ? py::Ref::check(PySequence_GetItem(argv, 2)) : py::text("");
  py::Ref profile = py::call_method(
      vfs.get(), "translatePath", {py::call_method(addon.get(), "getAddonInfo", {py::text("profile").get()}).get()});
  py::Ref settings = py::call(global(module, "AddonSettings").get(), {addon.get()});
  py::Ref params = resources::lib::request::parameters(query_string.get());
  py::Ref identity = request_identity(base_url.get(), params.get());
  py::Ref show_status = py::import_from("feedback", "show_status");

  py::Ref gate = py::call(global(module, "ActionGate").get(),
                          {profile.get(), py::text("navigation").get(), identity.get()});
  py::Ref accepted = py::call_method(gate.get(), "__enter__");
  try {
    if (!py::truthy(accepted.get())) {
      py::Ref plugin = py::import("xbmcplugin");
      py::call(show_status.get(), {py::text("Aguarde, essa ação já foi recebida.").get()});
      py::call_method(plugin.get(), "endOfDirectory", {handle.get()},
                      py::keywords({{"succeeded", Py_False}, {"cacheToDisc", Py_False}}).get());
    } else {
      py::call(show_status.get(), {py::text(status_message(params.get())).get()});
      py::call(global(module, "execute").get(), {handle.get(), base_url.get(), query_string.get(), addon.get(),
                                                 profile.get(), settings.get(), params.get()});
    }
  } catch (const py::Error& error) {
    py::Ref gui = std::move(py::state_of<State>(module).request_gui);
    if (gui) answer_failed(gui.get(), params.get());
    leave_gate(gate.get(), &error);
    throw;
  }
  leave_gate(gate.get(), nullptr);
  // A refresh or a switch of source starts a listing of this add-on, which the gate would have refused
  // as a duplicate while this request held it.
  py::Ref gui = std::move(py::state_of<State>(module).request_gui);
  if (gui && py::attr_if_present(gui.get(), "run_queued_builtins")) py::call_method(gui.get(), "run_queued_builtins");
  return py::none();
}

PyMethodDef functions[] = {
    py::function<run_signature, run>("run"),
    py::function<execute_signature, execute>("execute"),
    {},
};

void body(py::ModuleBody<State>& module) {
  PyObject* self = module.module;
  module.add("config", py::import("resources.lib.config"));
  // The add-on's root folder: the folder of the module's file, as the launcher's spec gave it.
  module.add("ROOT_DIR", entry_path::put_library_first(self));
  module.add("PelmoraAPI", py::import_from("sources", "PelmoraAPI"));
  module.add("PelmoraGUI", py::import_from("gui", "PelmoraGUI"));
  module.add("PelmoraPlugin", py::import_from("plugin", "PelmoraPlugin"));
  module.add("AddonSettings", py::import_from("settings", "AddonSettings"));
  module.add("StartupServices", py::import_from("startup", "StartupServices"));
  module.add("ActionGate", py::import_from("actions", "ActionGate"));
  module.add_functions(functions);
  if (py::text_equals(py::attr(self, "__name__").get(), "__main__")) {
    py::call(py::attr(self, "run").get(), {py::import_from("sys", "argv").get()});
  }
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("main");
  return module.get();
}

}  // namespace pelmora::modules::main
