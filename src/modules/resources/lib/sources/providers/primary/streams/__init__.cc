// The player client: the identity (profile), the cache adapter (cache), the extractor (client) with its
// page reader (pages), retry rule (retry) and failures (errors), each in its own module.
#include "modules/definitions.h"
#include "py/module.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams {

PyModuleDef* definition() {
  static py::ModuleDefinition module("resources.lib.sources.providers.primary.streams", py::Kind::package);
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams
