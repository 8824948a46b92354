#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::main {

PyModuleDef* definition() {
  static py::ModuleDefinition module("main");
  return module.get();
}

}  // namespace pelmora::modules::main
