#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::application::service {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.application.service");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::application::service
