#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::shared::text {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.shared.text");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::text
