#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::formatting {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.formatting");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::formatting
