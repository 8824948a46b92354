#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::application::layout {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.application.layout");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::application::layout
