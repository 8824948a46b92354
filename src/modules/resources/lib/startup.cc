// StartupServices: what the root menu does once per visit of the add-on, after the router has answered:
// ask the GUI to start the background update check, and fetch the notice document and let the GUI show
// it. The notice check is silent: its network and data failures end it without a message.
#include <algorithm>
#include <optional>
#include <string>

#include "engine/error.h"
#include "modules/definitions.h"
#include "modules/resources/lib/download.h"
#include "modules/resources/lib/request.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::startup {

namespace {

// The whole download, every hop and the body included, ends within this many seconds: the root menu's
// request holds the navigation gate meanwhile, and a server that trickles its answer must not hold it.
constexpr double kDeadlineSeconds = 4.0;

struct State {
  py::Ref services_type;
  py::Ref session_type;       // the HTTP library's Session
  py::Ref request_exception;  // and its base request error
  auto refs() { return std::tie(services_type, session_type, request_exception); }
};

struct Services {
  py::Ref addon = py::none();
  py::Ref gui = py::none();
  py::Ref session = py::none();
  auto refs() { return std::tie(addon, gui, session); }
};
using Self = py::Instance<Services>;

const State& state(Self& self) { return py::state_of<State>(self.module); }

// Read from the configuration at each use.
py::Ref config(const char* name) { return py::import_from("config", name); }

// Shows the document when it is an enabled notice with a string title and a message that is not blank.
void show_if_notice(Self& self, const std::string& body) {
  std::string_view text(body);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  py::Ref decoded = py::Ref::check(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict"));
  py::Ref document = request::json_value(decoded.get());
  if (!PyDict_Check(document.get())) return;
  if (!py::get(document.get(), py::text("enabled").get()).is(Py_True)) return;
  py::Ref title = py::get(document.get(), py::text("title").get(), py::text("Aviso do Pelmora").get());
  py::Ref message = py::get(document.get(), py::text("message").get());
  if (!PyUnicode_Check(title.get()) || !PyUnicode_Check(message.get())) return;
  if (!py::truthy(py::call_method(message.get(), "strip").get())) return;
  py::call_method(self.value.gui.get(), "show_notice", {title.get(), message.get()});
}

void check_notice(Self& self, PyObject* session) {
  py::Ref address = config("NOTICE_URL");
  if (!py::truthy(address.get())) return;
  try {
    std::string url(py::utf8(address.get()));
    py::Ref headers = py::keywords({{"Accept-Encoding", py::text("identity").get()},
                                    {"Accept", py::text("application/json").get()},
                                    {"Cache-Control", py::text("no-cache").get()}});
    std::optional<std::string> body = download::get(
        session, url, headers.get(), config("STARTUP_TIMEOUT").get(), kDeadlineSeconds,
        static_cast<std::size_t>(std::max(0L, py::to_long(config("NOTICE_MAX_BYTES").get()))));
    if (body) show_if_notice(self, *body);
  } catch (const py::Error& error) {
    if (!error.matches(state(self).request_exception.get()) && !error.matches(PyExc_ValueError)) throw;
  } catch (const engine::Error&) {
    // An address the redirect could not be resolved against: no notice.
  }
}

const py::Signature init_signature("StartupServices", "addon, gui, session=");
void init(Self& self, const py::Arguments& args) {
  self.value.addon = py::Ref::borrow(args[0]);
  self.value.gui = py::Ref::borrow(args[1]);
  self.value.session = py::Ref::borrow(args[2] ? args[2] : Py_None);
}

const py::Signature run_signature("run", "");
py::Ref run(Self& self, const py::Arguments&) {
  py::Ref automatic = py::call_method(self.value.addon.get(), "getSetting", {py::text("automatic_updates").get()});
  if (!py::text_equals(automatic.get(), "false")) py::call_method(self.value.gui.get(), "request_background_update");
  if (!py::truthy(config("NOTICE_URL").get())) return py::none();
  if (!py::truthy(py::call_method(self.value.gui.get(), "claim_startup_notice").get())) return py::none();
  bool owned = self.value.session.is(Py_None);
  py::Ref session = owned ? py::call(state(self).session_type.get()) : self.value.session;
  try {
    check_notice(self, session.get());
  } catch (...) {
    if (owned) py::call_method(session.get(), "close");
    throw;
  }
  if (owned) py::call_method(session.get(), "close");
  return py::none();
}

const py::Signature check_signature("check_notice", "session");
py::Ref check_notice_method(Self& self, const py::Arguments& args) {
  check_notice(self, args[0]);
  return py::none();
}

PyMethodDef methods[] = {
    py::method<Services, run_signature, run>("run"),
    py::method<Services, check_signature, check_notice_method>("check_notice"),
    {},
};

PyGetSetDef fields[] = {
    py::member_property<Services, &Services::addon>("addon"),
    py::member_property<Services, &Services::gui>("gui"),
    py::member_property<Services, &Services::session>("session"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.session_type = py::import_from("resources.lib.sources.shared.http", "Session");
  state.request_exception = py::import_from("resources.lib.sources.shared.http", "RequestException");
  state.services_type =
      module.add_type("StartupServices", py::TypeSpec<Services>("resources.lib.startup.StartupServices")
                                             .slot(Py_tp_init, py::initializer<Services, init_signature, init>())
                                             .methods(methods)
                                             .properties(fields));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.startup");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::startup
