#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::gui {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.gui");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::gui
