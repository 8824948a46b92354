#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::feedback {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.feedback");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::feedback
