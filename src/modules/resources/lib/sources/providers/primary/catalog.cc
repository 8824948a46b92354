#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::catalog {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.providers.primary.catalog");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::catalog
