// AddonSettings: typed access to the add-on's Kodi settings of the saved source and the preferred playback
// backend. Every read goes to the Kodi add-on object afresh, since the user may change the settings between
// requests.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/type.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::settings {

namespace {

struct Settings {
  py::Ref addon;
  auto refs() { return std::tie(addon); }
};
using Self = py::Instance<Settings>;

struct State {
  py::Ref settings_type;
  auto refs() { return std::tie(settings_type); }
};

py::Ref get_setting(Self& self, const char* id) {
  return py::call_method(self.value.addon.get(), "getSetting", {py::text(id).get()});
}

void set_setting(Self& self, const char* id, PyObject* value) {
  py::call_method(self.value.addon.get(), "setSetting", {py::text(id).get(), value});
}

const py::Signature init_signature("AddonSettings", "addon");
void init(Self& self, const py::Arguments& args) { self.value.addon = py::Ref::borrow(args[0]); }

py::Ref source_id(Self& self) { return get_setting(self, "source_id"); }

// "0" is the native backend; every other stored text chooses FFmpeg Direct.
py::Ref player(Self& self) {
  return py::text(py::text_equals(get_setting(self, "player").get(), "0") ? "native" : "ffmpegdirect");
}

// The id first: a failing second write leaves the new id beside the old name.
void store_source(Self& self, PyObject* info) {
  set_setting(self, "source_id", py::attr(info, "id").get());
  set_setting(self, "source_name", py::attr(info, "name").get());
}

const py::Signature set_source_signature("set_source", "source");
py::Ref set_source(Self& self, const py::Arguments& args) {
  store_source(self, args[0]);
  return py::none();
}

// Writes only when the saved source differs; the name is read only when the ids agree.
const py::Signature sync_source_signature("sync_source", "source");
py::Ref sync_source(Self& self, const py::Arguments& args) {
  PyObject* info = args[0];
  bool same = py::equal(source_id(self).get(), py::attr(info, "id").get()) &&
              py::equal(get_setting(self, "source_name").get(), py::attr(info, "name").get());
  if (!same) store_source(self, info);
  return py::none();
}

const py::Signature open_signature("open", "");
py::Ref open(Self& self, const py::Arguments&) {
  py::call_method(self.value.addon.get(), "openSettings");
  return py::none();
}

PyMethodDef methods[] = {
    py::method<Settings, set_source_signature, set_source>("set_source"),
    py::method<Settings, sync_source_signature, sync_source>("sync_source"),
    py::method<Settings, open_signature, open>("open"),
    {},
};

PyGetSetDef properties[] = {
    py::member_property<Settings, &Settings::addon>("addon"),
    py::property<Settings, source_id>("source_id"),
    py::property<Settings, player>("player"),
    {},
};

void body(py::ModuleBody<State>& module) {
  module.state.settings_type =
      module.add_type("AddonSettings", py::TypeSpec<Settings>("resources.lib.settings.AddonSettings")
                                           .slot(Py_tp_init, py::initializer<Settings, init_signature, init>())
                                           .methods(methods)
                                           .properties(properties));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.settings");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::settings
