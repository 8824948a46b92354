#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::config {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.config");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::config
