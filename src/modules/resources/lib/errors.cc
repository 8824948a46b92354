#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::errors {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.errors");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::errors
