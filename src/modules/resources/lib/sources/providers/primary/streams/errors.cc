// The player client's failures: the HTTP library's errors of a page fetch (with their causes chained), and
// ExtractionError, the value error of a refresh whose total deadline ran out between attempts.
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams::errors {

namespace {

struct State {
  py::Ref extraction_error;
  auto refs() { return std::tie(extraction_error); }
};

void body(py::ModuleBody<State>& module) {
  for (const char* name : {"RequestException", "HTTPError", "ConnectionError", "Timeout", "SSLError"}) {
    module.add(name, py::import_relative(module.module, 4, "shared.http", name));
  }
  module.state.extraction_error =
      py::new_exception("resources.lib.sources.providers.primary.streams.errors.ExtractionError", PyExc_ValueError);
  module.add("ExtractionError", module.state.extraction_error);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.streams.errors");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams::errors
