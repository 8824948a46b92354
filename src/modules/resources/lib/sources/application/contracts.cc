// What passes between the add-on and its content sources. Pages, items, options and playback records are
// plain dicts (the names below are dict, as calling a typed-dict declaration gives a dict); SourceInfo and
// SourceContext are frozen value records; ContentSource is the interface sources may derive from, whose
// operations do nothing and return None.
#include "modules/definitions.h"
#include "py/module.h"
#include "py/record.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::application::contracts {

namespace {

struct State {
  py::Ref source_info;
  py::Ref source_context;
  py::Ref content_source;
  auto refs() { return std::tie(source_info, source_context, content_source); }
};

// The interface keeps no state.
struct Interface {};

py::Ref nothing(py::Instance<Interface>&, const py::Arguments&) { return py::none(); }

const py::Signature home_signature("ContentSource.home", "");
const py::Signature navigate_signature("ContentSource.navigate", "action, params");
const py::Signature details_signature("ContentSource.details_data", "url");
const py::Signature prepare_signature("ContentSource.prepare_options", "options, referer");
const py::Signature choices_signature("ContentSource.playback_choices", "url, referer=");
const py::Signature resolve_signature("ContentSource.resolve_playback", "url, referer=");
const py::Signature clear_signature("ContentSource.clear_cache", "");
const py::Signature close_signature("ContentSource.close", "");

PyMethodDef interface_methods[] = {
    py::method<Interface, home_signature, nothing>("home"),
    py::method<Interface, navigate_signature, nothing>("navigate"),
    py::method<Interface, details_signature, nothing>("details_data"),
    py::method<Interface, prepare_signature, nothing>("prepare_options"),
    py::method<Interface, choices_signature, nothing>("playback_choices"),
    py::method<Interface, resolve_signature, nothing>("resolve_playback"),
    py::method<Interface, clear_signature, nothing>("clear_cache"),
    py::method<Interface, close_signature, nothing>("close"),
    {},
};

const py::RecordType source_info("resources.lib.sources.application.contracts.SourceInfo", "id, name");
const py::RecordType source_context("resources.lib.sources.application.contracts.SourceContext",
                                    "profile_path=, session=");

void body(py::ModuleBody<State>& module) {
  py::Ref dict = py::Ref::borrow(reinterpret_cast<PyObject*>(&PyDict_Type));
  for (const char* record : {"NavigationPage", "NavigationItem", "ContentOption", "Playback"}) module.add(record, dict);
  module.state.source_info = module.add_type("SourceInfo", source_info);
  module.state.source_context = module.add_type("SourceContext", source_context, {Py_None, Py_None});
  module.state.content_source = module.add_type(
      "ContentSource",
      py::TypeSpec<Interface>("resources.lib.sources.application.contracts.ContentSource").methods(interface_methods));
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.application.contracts");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::application::contracts
