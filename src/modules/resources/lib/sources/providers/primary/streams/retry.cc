// The player client's retry rule: which failures of a page fetch are worth another attempt. Connection
// failures, time-outs and answers of an overloaded or failing server (429 and 5xx) are; a TLS failure, a
// refused address or any other status is not, since the next attempt would meet it again.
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

bool instance(PyObject* object, const py::Ref& type) {
  int result = PyObject_IsInstance(object, type.get());
  if (result < 0) py::rethrow();
  return result;
}

const py::Signature is_transient_signature("is_transient", "error");
py::Ref is_transient(PyObject* module, const py::Arguments& args) {
  const State& state = py::state_of<State>(module);
  PyObject* error = args[0];
  if (instance(error, state.ssl_error)) return py::boolean(false);
  if (instance(error, state.connection_error) || instance(error, state.timeout)) return py::boolean(true);
  if (!instance(error, state.http_error)) return py::boolean(false);
  py::Ref response = py::attr(error, "response");
  if (response.is(Py_None)) return py::boolean(false);
  py::Ref status = py::attr(response.get(), "status_code");
  if (!PyLong_Check(status.get())) return py::boolean(false);
  long code = py::to_long(status.get());
  return py::boolean(code == 429 || (code >= 500 && code <= 599));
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
