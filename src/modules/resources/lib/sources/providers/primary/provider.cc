#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::provider {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.providers.primary.provider");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::provider
