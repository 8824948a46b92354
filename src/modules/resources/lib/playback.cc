#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::playback {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.playback");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::playback
