#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams::errors {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.providers.primary.streams.errors");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams::errors
