// The HTTP face of the shared source foundations: the exception family of requests, the session that
// sources share (with its header mapping, cookie jar and responses) and HttpClient. The pieces live in
// the folder http/ beside this file.
#include "modules/definitions.h"
#include "modules/resources/lib/sources/shared/http/state.h"

namespace pelmora::modules::resources::lib::sources::shared::http {

namespace {

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  define_errors(module);
  state.headers_type = add_headers_type(module);
  state.cookie_jar_type = add_cookie_jar_type(module);
  state.response_type = add_response_types(module);
  state.session_type = add_session_type(module);
  state.client_type = add_client_type(module);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.shared.http");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::http
