#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::release_updates {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.release_updates");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::release_updates
