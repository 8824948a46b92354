#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::startup {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.startup");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::startup
