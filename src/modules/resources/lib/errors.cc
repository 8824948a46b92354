// MediaUnavailableError, raised when a title yields no playable stream, and the test that tells a server-side
// outage (an HTTP status error with a 5xx response somewhere along an error's chain) from other failures.
#include "modules/resources/lib/errors.h"

#include <unordered_set>
#include <vector>

#include "modules/definitions.h"
#include "py/call.h"
#include "py/members.h"
#include "py/type.h"
#include "py/module.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::errors {

namespace {

constexpr const char* kMediaUnavailableMessage = "No reachable media source was returned by the provider";
// The longest chain walked: an error whose __cause__ or __context__ is a new object at each access would
// otherwise never end the walk. Real chains are a handful of links long.
constexpr std::size_t kMaxChainLength = 1000;
// The HTTP client module, imported only when an error with a response is met (a rare path).
constexpr const char* kHttpModule = "resources.lib.sources.shared.http";

struct State {
  py::Ref media_unavailable_error;
  auto refs() { return std::tie(media_unavailable_error); }
};

// MediaUnavailableError.__init__(self, reason="unavailable"): the reason is kept, the message is fixed.
const py::Signature init_signature("__init__", "self, reason=");
py::Ref init(PyObject*, const py::Arguments& args) {
  PyObject* self = args[0];
  py::Ref reason = args.given(1) ? py::Ref::borrow(args[1]) : py::text("unavailable");
  py::set_attr(self, "reason", reason.get());
  py::call(py::attr(PyExc_ValueError, "__init__").get(), {self, py::text(kMediaUnavailableMessage).get()});
  return py::none();
}
PyMethodDef init_definition = py::function<init_signature, init>("__init__");

bool is_server_error_status(PyObject* response) {
  py::Ref code = py::attr(response, "status_code");
  return py::compare(code.get(), py::integer(500).get(), Py_GE) && py::compare(code.get(), py::integer(600).get(), Py_LT);
}

// The next error of the chain: the explicit cause when there is one, else the context (None at the end).
py::Ref next_in_chain(PyObject* error) {
  py::Ref cause = py::attr_if_present(error, "__cause__");
  if (cause && !cause.is(Py_None)) return cause;
  py::Ref context = py::attr_if_present(error, "__context__");
  return context ? context : py::none();
}

const py::Signature test_signature("is_temporary_service_error", "error");
py::Ref is_temporary_service_error_function(PyObject*, const py::Arguments& args) {
  return py::boolean(is_temporary_service_error(args[0]));
}

PyMethodDef functions[] = {
    py::function<test_signature, is_temporary_service_error_function>("is_temporary_service_error"),
    {},
};

void body(py::ModuleBody<State>& module) {
  py::Ref attributes = py::keywords({{"__init__", py::instance_method(&init_definition, module.module).get()}});
  module.state.media_unavailable_error =
      py::new_exception("resources.lib.errors.MediaUnavailableError", PyExc_ValueError, attributes.get());
  module.add("MediaUnavailableError", module.state.media_unavailable_error);
  module.add_functions(functions);
}

}  // namespace

bool is_temporary_service_error(PyObject* error) {
  std::vector<py::Ref> chain;  // keeps every visited error alive while its address is in the set
  std::unordered_set<PyObject*> visited;
  py::Ref http_error;  // the HTTP status error type, looked up once it is needed
  bool looked_up = false;
  for (py::Ref current = py::Ref::borrow(error); !current.is(Py_None); current = next_in_chain(current.get())) {
    if (chain.size() == kMaxChainLength || !visited.insert(current.get()).second) return false;
    chain.push_back(current);
    py::Ref response = py::attr_if_present(current.get(), "response");
    if (!response || response.is(Py_None)) continue;
    if (!looked_up) {
      http_error = py::attr_if_present(py::import(kHttpModule).get(), "HTTPError");
      looked_up = true;
    }
    if (!http_error) continue;
    int is_status_error = PyObject_IsInstance(current.get(), http_error.get());
    if (is_status_error < 0) py::rethrow();
    if (is_status_error && is_server_error_status(response.get())) return true;
  }
  return false;
}

PyModuleDef* definition() {
  static py::ModuleDefinition module = py::ModuleDefinition::make<State, body>("resources.lib.errors");
  return module.get();
}

}  // namespace pelmora::modules::resources::lib::errors
