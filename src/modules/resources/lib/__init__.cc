#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib", py::Kind::package);
  return module.get();
}

}  // namespace pelmora::modules::resources::lib
