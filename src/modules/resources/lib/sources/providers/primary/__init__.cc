/*
 * Defines a Python package without members of its own, building its definition once and then
 * reusing it.
 */
#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::providers::primary {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.providers.primary", py::Kind::package);
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary
