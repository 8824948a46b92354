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
  state.headers_type = make_headers_type(module.module);
  module.add("CaseInsensitiveDict", state.headers_type);
  state.cookie_jar_type = make_cookie_jar_type(module.module);
  module.add("CookieJar", state.cookie_jar_type);
  state.response_type = make_response_types(module);
  module.add("Response", state.response_type);
  state.session_type = make_session_type(module.module);
  module.add("Session", state.session_type);
  state.client_type = make_client_type(module.module);
  module.add("HttpClient", state.client_type);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.shared.http");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::shared::http
