#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::actions {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.actions");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::actions
