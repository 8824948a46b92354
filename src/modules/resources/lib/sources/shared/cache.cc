#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::shared::cache {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.shared.cache");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::cache
