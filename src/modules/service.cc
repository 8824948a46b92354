// The service entry: Kodi runs it once per Kodi run as the add-on's service script. It puts the add-on's
// library folder first on the module search path and, run as the main script, runs the background loop
// of the presence module until Kodi asks its services to stop.
#include "modules/definitions.h"
#include "modules/entry_path.h"
#include "py/call.h"
#include "py/module.h"
#include "py/object.h"
#include "py/text.h"

namespace pelmora::modules::service {

namespace {

void body(py::ModuleBody<py::NoState>& module) {
  PyObject* self = module.module;
  entry_path::put_library_first(self);
  module.add("run_service", py::import_from("presence", "run_service"));
  if (py::text_equals(py::attr(self, "__name__").get(), "__main__")) py::call(py::attr(self, "run_service").get());
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<py::NoState, body>("service");
  return module.get();
}

}  // namespace pelmora::modules::service
