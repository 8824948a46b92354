#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::plugin {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.plugin");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::plugin
