#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::presence {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.presence");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::presence
