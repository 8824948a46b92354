// The player client's retry rule: which failures of a page fetch are worth another attempt. The rule is the
// site engine's (connection failures, time-outs, 429 and 5xx); this module tells it what the exception is.
#include "engine/site/retry.h"
#include "modules/definitions.h"
#include "py/call.h"
#include "py/module.h"
#include "py/number.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::providers::primary::streams::retry {

namespace {

struct State {
  py::Ref connection_error, timeout, ssl_error, http_error;
  auto refs() { return std::tie(connection_error, timeout, ssl_error, http_error); }
};

// What ended the fetch, by the exception's class: SSLError is a ConnectionError, so it is tested first.
engine::site::FetchFailure failure_of(const State& state, PyObject* error) {
  using engine::site::FetchFailure;
  if (py::is_instance(error, state.ssl_error.get())) return FetchFailure::kTls;
  if (py::is_instance(error, state.connection_error.get())) return FetchFailure::kConnection;
  if (py::is_instance(error, state.timeout.get())) return FetchFailure::kTimeout;
  if (py::is_instance(error, state.http_error.get())) return FetchFailure::kStatus;
  return FetchFailure::kOther;
}

// The status code of an HTTP error's response; 0 when it has no response or no integer status.
long status_of(PyObject* error) {
  py::Ref response = py::attr(error, "response");
  if (response.is(Py_None)) return 0;
  py::Ref status = py::attr(response.get(), "status_code");
  return PyLong_Check(status.get()) ? py::to_long(status.get()) : 0;
}

const py::Signature is_transient_signature("is_transient", "error");
py::Ref is_transient(PyObject* module, const py::Arguments& args) {
  const engine::site::FetchFailure failure = failure_of(py::state_of<State>(module), args[0]);
  const long status = failure == engine::site::FetchFailure::kStatus ? status_of(args[0]) : 0;
  return py::boolean(engine::site::transient_failure(failure, status));
}

PyMethodDef functions[] = {
    py::function<is_transient_signature, is_transient>("is_transient"),
    {},
};

void body(py::ModuleBody<State>& module) {
  State& state = module.state;
  state.connection_error = py::import_relative(module.module, 4, "shared.http", "ConnectionError");
  state.timeout = py::import_relative(module.module, 4, "shared.http", "Timeout");
  state.ssl_error = py::import_relative(module.module, 4, "shared.http", "SSLError");
  state.http_error = py::import_relative(module.module, 4, "shared.http", "HTTPError");
  module.add_functions(functions);
}

}  // namespace

PyModuleDef* definition() {
  static py::ModuleDefinition module =
      py::ModuleDefinition::make<State, body>("resources.lib.sources.providers.primary.streams.retry");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::sources::providers::primary::streams::retry
