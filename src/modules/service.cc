#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::service {

PyModuleDef* definition() {
  static py::ModuleDefinition module("service");
  return module.get();
}

}  // namespace pelmora::modules::service
