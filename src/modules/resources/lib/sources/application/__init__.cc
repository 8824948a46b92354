#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::application {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.application", py::Kind::package);
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::application
