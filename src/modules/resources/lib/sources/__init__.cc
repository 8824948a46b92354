// The content-source package: the door through which the add-on reaches its sources. It re-exports the
// source interface, its identity records and the facade; loading it builds no source.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources {

namespace {

void body(py::ModuleBody<py::NoState>& module) {
  py::Ref public_names = py::new_list();
  auto reexport = [&](const char* from, const char* name) {
    module.add(name, py::import_relative(module.module, 1, from, name));
    py::append(public_names.get(), py::text(name).get());
  };
  reexport("application.contracts", "ContentSource");
  reexport("application.contracts", "SourceContext");
  reexport("application.contracts", "SourceInfo");
  reexport("application.service", "PelmoraAPI");
  module.add("__all__", public_names);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<py::NoState, body>("resources.lib.sources", py::Kind::package);
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources
