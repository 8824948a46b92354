#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::settings {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.settings");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::settings
