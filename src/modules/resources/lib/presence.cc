// The background service's use tracking: the visitor-counter client PresenceClient, which pings the
// online-visitor counter and keeps the last online count, the ping scheduler PresenceTracker, and the
// service loop run_service, which tells from Kodi's container path and player whether the add-on is in
// use, clears the per-visit marks when a visit ends and publishes the count on the home window.
//
// Kodi's modules are imported when run_service starts, so the module loads without Kodi. Configuration
// values are read from the configuration module at each use.
#include <algorithm>
#include <optional>
#include <string>

#include "engine/error.h"
#include "engine/presence/counter.h"
#include "modules/definitions.h"
#include "modules/resources/lib/download.h"
#include "py/call.h"
#include "py/error.h"
#include "py/mapping.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::presence {

namespace {

namespace rules = engine::presence;

// The whole ping, redirects and the reply included, ends within this many seconds, so that a counter
// that trickles its reply cannot hold the service's turn (or Kodi's shutdown) for long.
constexpr double kPingDeadlineSeconds = 4.0;
constexpr long kHomeWindow = 10000;

struct State {
  py::Ref client_type;
  py::Ref tracker_type;
  py::Ref session_type;       // the HTTP library's Session
  py::Ref request_exception;  // and its base request error
  auto refs() { return std::tie(client_type, tracker_type, session_type, request_exception); }
};

// Read from the configuration at each use.
py::Ref config(const char* name) { return py::import_from("config", name); }

// --- PresenceClient -----------------------------------------------------------------------------------

struct Client {
  py::Ref session = py::none();
  py::Ref count = py::none();  // the online count of the last successful ping
  auto refs() { return std::tie(session, count); }
};
using ClientSelf = py::Instance<Client>;

bool configured(ClientSelf&) { return rules::valid_counter_id(py::utf8(config("WHOS_COUNTER_ID").get())); }

// The count of a reply body: none unless it is UTF-8 (a UnicodeDecodeError otherwise) holding the call
// with the account's id and a count that fits a 64-bit integer. Digits are read as Python's int reads them.
std::optional<py::Ref> reply_count(const std::string& body, std::string_view counter_id) {
  py::Ref::check(PyUnicode_DecodeUTF8(body.data(), static_cast<Py_ssize_t>(body.size()), "strict"));
  std::optional<std::string> digits = rules::reply_digits(body, counter_id);
  if (!digits) return std::nullopt;
  py::Ref count = py::Ref::check(PyLong_FromUnicodeObject(py::text(*digits).get(), 10));
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(count.get(), &overflow);
  if (overflow) return std::nullopt;
  return count;
}

const py::Signature client_init_signature("PresenceClient", "session");
void client_init(ClientSelf& self, const py::Arguments& args) {
  self.value.session = py::Ref::borrow(args[0]);
  self.value.count = py::none();
}

const py::Signature configured_signature("configured", "");
py::Ref configured_method(ClientSelf& self, const py::Arguments&) { return py::boolean(configured(self)); }

const py::Signature report_signature("report", "active=");
py::Ref report(ClientSelf& self, const py::Arguments& args) {
  if (!configured(self)) return py::boolean(false);
  if (args[0] && !py::truthy(args[0])) return py::boolean(true);
  std::string counter_id(py::utf8(config("WHOS_COUNTER_ID").get()));
  std::string url = std::string(py::utf8(config("WHOS_PING_URL").get())) + "?" +
                    rules::ping_query(counter_id, py::utf8(config("ADDON_ID").get()), rules::ping_nonce());
  py::Ref headers = py::keywords({{"Accept-Encoding", py::text("identity").get()}});
  py::Ref timeout = config("STARTUP_TIMEOUT");
  auto limit = static_cast<std::size_t>(std::max(0L, py::to_long(config("NOTICE_MAX_BYTES").get())));
  try {
    std::optional<std::string> body =
        download::get(self.value.session.get(), url, headers.get(), timeout.get(), kPingDeadlineSeconds, limit);
    if (!body) return py::boolean(false);
    std::optional<py::Ref> count = reply_count(*body, counter_id);
    if (!count) return py::boolean(false);
    self.value.count = *count;
    return py::boolean(true);
  } catch (const py::Error& error) {
    if (!error.matches(py::state_of<State>(self.module).request_exception.get()) &&
        !error.matches(PyExc_ValueError)) {
      throw;
    }
  } catch (const engine::Error&) {
    // A redirect that could not be resolved, or a reply too costly to search: a failed ping.
  }
  return py::boolean(false);
}

PyMethodDef client_methods[] = {
    py::method<Client, configured_signature, configured_method>("configured"),
    py::method<Client, report_signature, report>("report"),
    {},
};

PyGetSetDef client_fields[] = {
    py::member_property<Client, &Client::session>("session"),
    py::member_property<Client, &Client::count>("count"),
    {},
};

// --- PresenceTracker ----------------------------------------------------------------------------------

struct Tracker {
  py::Ref client = py::none();
  py::Ref clock = py::none();
  py::Ref next_report = py::none();  // the clock time at or after which the next report is due
  py::Ref active = py::none();       // the activity of the previous tick
  bool reported = false;             // an active report succeeded and no inactive one was accepted since
  auto refs() { return std::tie(client, clock, next_report, active); }
};
using TrackerSelf = py::Instance<Tracker>;

const py::Signature tracker_init_signature("PresenceTracker", "client, clock=");
void tracker_init(TrackerSelf& self, const py::Arguments& args) {
  self.value.client = py::Ref::borrow(args[0]);
  self.value.clock = args[1] && py::truthy(args[1]) ? py::Ref::borrow(args[1]) : py::import_from("time", "monotonic");
  self.value.next_report = py::integer(0);
  self.value.active = py::boolean(false);
  self.value.reported = false;
}

const py::Signature tick_signature("tick", "active");
py::Ref tick(TrackerSelf& self, const py::Arguments& args) {
  Tracker& tracker = self.value;
  PyObject* active = args[0];
  py::Ref now = py::call(tracker.clock.get());
  if (py::compare(active, tracker.active.get(), Py_NE)) {
    tracker.next_report = py::integer(0);
    tracker.active = py::Ref::borrow(active);
  }
  auto schedule_next = [&] {
    tracker.next_report = py::Ref::check(PyNumber_Add(now.get(), config("PRESENCE_INTERVAL").get()));
  };
  if (py::truthy(active)) {
    if (!py::compare(now.get(), tracker.next_report.get(), Py_GE)) return py::none();
    if (py::truthy(py::call_method(tracker.client.get(), "report").get())) tracker.reported = true;
    schedule_next();
  } else if (tracker.reported && py::compare(now.get(), tracker.next_report.get(), Py_GE)) {
    if (py::truthy(py::call_method(tracker.client.get(), "report", {Py_False}).get())) tracker.reported = false;
    schedule_next();
  }
  return py::none();
}

PyMethodDef tracker_methods[] = {
    py::method<Tracker, tick_signature, tick>("tick"),
    {},
};

PyGetSetDef tracker_fields[] = {
    py::member_property<Tracker, &Tracker::client>("client"),
    py::member_property<Tracker, &Tracker::clock>("clock"),
    py::member_property<Tracker, &Tracker::next_report>("next_report"),
    py::member_property<Tracker, &Tracker::reported>("reported"),
    py::member_property<Tracker, &Tracker::active>("active"),
    {},
};

// --- run_service --------------------------------------------------------------------------------------

// What one service run holds for its whole life.
struct Service {
  py::Ref xbmc;
  py::Ref addon;
  py::Ref monitor;
  py::Ref player;
  py::Ref window;
  std::string prefix;  // "plugin://" and the add-on's id
  py::Ref client;
  py::Ref tracker;
  bool was_using = false;
};

// Whether Kodi's video player plays the stream the add-on last handed to it. The player is asked
// nothing while no such stream is recorded; a RuntimeError of the player counts as not playing.
bool playing(Service& service) {
  py::Ref expected =
      py::call_method(service.window.get(), "getProperty", {config("PRESENCE_WINDOW_PROPERTY").get()});
  if (!py::truthy(expected.get())) return false;
  if (!py::truthy(py::call_method(service.player.get(), "isPlayingVideo").get())) return false;
  try {
    py::Ref file = py::call_method(service.player.get(), "getPlayingFile");
    return rules::plays_expected(py::utf8(file.get()), py::utf8(expected.get()));
  } catch (const py::Error& error) {
    if (!error.matches(PyExc_RuntimeError)) throw;
  }
  return false;
}

void turn(Service& service) {
  py::Ref setting = py::call_method(service.addon.get(), "getSetting", {py::text("analytics_enabled").get()});
  bool enabled = !py::text_equals(setting.get(), "false");
  py::Ref folder = py::call_method(service.xbmc.get(), "getInfoLabel", {py::text("Container.FolderPath").get()});
  bool using_addon = rules::is_browsing(py::utf8(folder.get()), service.prefix) || playing(service);
  if (service.was_using && !using_addon) {
    py::call_method(service.window.get(), "clearProperty", {config("NOTICE_SESSION_PROPERTY").get()});
    py::call_method(service.window.get(), "clearProperty", {config("UPDATE_CHECKED_PROPERTY").get()});
  }
  service.was_using = using_addon;
  py::call_method(service.tracker.get(), "tick", {py::boolean(enabled && using_addon).get()});
  py::Ref count = py::attr(service.client.get(), "count");
  if (count.is(Py_None)) return;
  py::call_method(service.window.get(), "setProperty",
                  {config("PRESENCE_COUNT_PROPERTY").get(), py::Ref::check(PyObject_Str(count.get())).get()});
}

void turns(Service& service) {
  while (!py::truthy(py::call_method(service.monitor.get(), "abortRequested").get())) {
    turn(service);
    if (py::truthy(py::call_method(service.monitor.get(), "waitForAbort", {config("PRESENCE_POLL_INTERVAL").get()}).get())) {
      return;
    }
  }
}

// The end of a run however the turns stopped: the final inactive tick, then the count is withdrawn.
void end_steps(Service& service) {
  py::call_method(service.tracker.get(), "tick", {Py_False});
  py::call_method(service.window.get(), "clearProperty", {config("PRESENCE_COUNT_PROPERTY").get()});
}

// The turns and the end steps inside the session's life; the session is closed on every path, and an
// error of the end steps is raised in place of the turns' own, linked to it as its context.
void run_with_session(Service& service, PyObject* session) {
  try {
    try {
      turns(service);
    } catch (const py::Error& error) {
      try {
        end_steps(service);
      } catch (const py::Error& failure) {
        py::set_context(failure.exception(), error.exception());
        throw;
      }
      throw;
    }
    end_steps(service);
  } catch (...) {
    py::call_method(session, "close");
    throw;
  }
  py::call_method(session, "close");
}

const py::Signature run_service_signature("run_service", "");
py::Ref run_service(PyObject* module, const py::Arguments&) {
  const State& state = py::state_of<State>(module);
  Service service;
  service.xbmc = py::import("xbmc");
  py::Ref addon_module = py::import("xbmcaddon");
  py::Ref gui_module = py::import("xbmcgui");
  service.addon = py::call_method(addon_module.get(), "Addon", {config("ADDON_ID").get()});
  service.monitor = py::call_method(service.xbmc.get(), "Monitor");
  service.player = py::call_method(service.xbmc.get(), "Player");
  service.window = py::call_method(gui_module.get(), "Window", {py::integer(kHomeWindow).get()});
  py::Ref id = py::call_method(service.addon.get(), "getAddonInfo", {py::text("id").get()});
  service.prefix = "plugin://" + std::string(py::utf8(id.get()));
  py::Ref session = py::call(state.session_type.get());
  try {
    service.client = py::call(state.client_type.get(), {session.get()});
    service.tracker = py::call(state.tracker_type.get(), {service.client.get()});
  } catch (...) {
    py::call_method(session.get(), "close");
    throw;
  }
  run_with_session(service, session.get());
  return py::none();
}

PyMethodDef functions[] = {
    py::function<run_service_signature, run_service>("run_service"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.session_type = py::import_from("resources.lib.sources.shared.http", "Session");
  state.request_exception = py::import_from("resources.lib.sources.shared.http", "RequestException");
  state.client_type =
      module.add_type("PresenceClient", py::TypeSpec<Client>("resources.lib.presence.PresenceClient")
                                            .slot(Py_tp_init, py::initializer<Client, client_init_signature, client_init>())
                                            .methods(client_methods)
                                            .properties(client_fields));
  state.tracker_type =
      module.add_type("PresenceTracker", py::TypeSpec<Tracker>("resources.lib.presence.PresenceTracker")
                                             .slot(Py_tp_init, py::initializer<Tracker, tracker_init_signature, tracker_init>())
                                             .methods(tracker_methods)
                                             .properties(tracker_fields));
  module.add_functions(functions);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.presence");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::presence
