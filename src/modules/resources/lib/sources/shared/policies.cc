#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::shared::policies {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.shared.policies");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::policies
