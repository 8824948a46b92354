#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::updates {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.updates");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::updates
