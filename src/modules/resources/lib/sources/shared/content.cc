#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::shared::content {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.shared.content");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::content
