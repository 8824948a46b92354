#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::options {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.providers.primary.options");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::options
