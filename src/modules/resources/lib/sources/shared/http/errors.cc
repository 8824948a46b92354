// The exception family of requests: RequestException (an OSError carrying .request and .response) and its
// members, with the same bases, so that code written against that library catches what it expects.
#include "modules/resources/lib/sources/shared/http/state.h"

#include "py/call.h"
#include "py/members.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::http {

namespace {

// RequestException.__init__(self, *args, response=None, request=None, **kwargs), as in requests: the
// request defaults to the response's own request when the response has one.
const py::Signature init_signature("__init__", "self, *args, **kwargs");
// Attributes are set before OSError.__init__ runs, so both exist even when that call fails.
// args[0] is the exception itself, since the signature lists self as an ordinary parameter.
py::Ref init(PyObject*, const py::Arguments& args) {
  PyObject* self = args[0];
  py::Ref kwargs = args.keywords() ? args.keywords() : py::new_dict();
  // Takes a keyword out of kwargs and returns its value, or None when it was not given. It has to
  // be removed because what stays in kwargs goes on to OSError.__init__, which accepts no
  // keywords.
  auto take = [&](const char* name) {
    PyObject* value = PyDict_GetItemString(kwargs.get(), name);  // borrowed
    // The own reference is taken before the deletion below, which drops the dictionary's.
    py::Ref taken = value ? py::Ref::borrow(value) : py::none();
    if (value && PyDict_DelItemString(kwargs.get(), name) < 0) py::rethrow();
    return taken;
  };
  py::Ref response = take("response");
  py::Ref request = take("request");
  py::set_attr(self, "response", response.get());
  // The response is compared with None, not tested for truth: a Response with a status from 400 to
  // 599 is false, and those are the ones raise_for_status passes. The request is tested for truth,
  // so a false one is replaced too.
  if (!response.is(Py_None) && !py::truthy(request.get())) {
    if (py::Ref own = py::attr_if_present(response.get(), "request")) request = own;
  }
  py::set_attr(self, "request", request.get());
  py::Ref positional = args.rest() ? args.rest() : py::Ref::check(PyTuple_New(0));
  // OSError.__init__ is looked up on the type and so is unbound: self must lead the arguments.
  // RequestException("x") calls it with (self, "x").
  py::Ref call_args = py::Ref::check(PySequence_Concat(py::Ref::check(PyTuple_Pack(1, self)).get(), positional.get()));
  py::Ref base_init = py::attr(PyExc_OSError, "__init__");
  // This call fills args, and with it the exception's text. A keyword other than response and
  // request ends here as a TypeError.
  py::Ref::check(
      PyObject_Call(base_init.get(), call_args.get(), PyDict_GET_SIZE(kwargs.get()) ? kwargs.get() : nullptr));
  return py::none();
}
PyMethodDef init_definition = py::function<init_signature, init>("__init__");

}  // namespace

// Bases are created before the classes that name them, since each tuple reads a slot of the state
// filled by an earlier define.
void define_errors(py::ModuleBody<State>& module) {
  State& state = module.state;
  // A plain C function does not bind to an instance when looked up on its class; the instance
  // method wrapper makes it receive self. Only RequestException gets this dictionary, and the
  // others inherit its __init__.
  py::Ref attributes = py::keywords({{"__init__", py::instance_method(&init_definition, module.module).get()}});
  auto define = [&](py::Ref& slot, const char* name, const char* qualified, py::Ref base_types,
                    PyObject* extra = nullptr) {
    slot = py::new_exception(qualified, base_types.get(), extra);
    module.add(name, slot);
  };
  define(state.request_exception, "RequestException", "resources.lib.sources.shared.http.RequestException",
         py::tuple({PyExc_OSError}), attributes.get());
  // Not an own reference: the state's slot keeps the class alive.
  PyObject* base = state.request_exception.get();
  define(state.http_error, "HTTPError", "resources.lib.sources.shared.http.HTTPError", py::tuple({base}));
  define(state.connection_error, "ConnectionError", "resources.lib.sources.shared.http.ConnectionError",
         py::tuple({base}));
  define(state.proxy_error, "ProxyError", "resources.lib.sources.shared.http.ProxyError",
         py::tuple({state.connection_error.get()}));
  define(state.ssl_error, "SSLError", "resources.lib.sources.shared.http.SSLError",
         py::tuple({state.connection_error.get()}));
  define(state.timeout, "Timeout", "resources.lib.sources.shared.http.Timeout", py::tuple({base}));
  // Caught both as ConnectionError and as Timeout, whereas ReadTimeout is caught as Timeout only.
  define(state.connect_timeout, "ConnectTimeout", "resources.lib.sources.shared.http.ConnectTimeout",
         py::tuple({state.connection_error.get(), state.timeout.get()}));
  define(state.read_timeout, "ReadTimeout", "resources.lib.sources.shared.http.ReadTimeout",
         py::tuple({state.timeout.get()}));
  define(state.too_many_redirects, "TooManyRedirects", "resources.lib.sources.shared.http.TooManyRedirects",
         py::tuple({base}));
  define(state.content_decoding_error, "ContentDecodingError",
         "resources.lib.sources.shared.http.ContentDecodingError", py::tuple({base}));
  // The four classes for a malformed request are ValueErrors as well, so a handler for either
  // family catches them.
  define(state.invalid_url, "InvalidURL", "resources.lib.sources.shared.http.InvalidURL",
         py::tuple({base, PyExc_ValueError}));
  define(state.missing_schema, "MissingSchema", "resources.lib.sources.shared.http.MissingSchema",
         py::tuple({base, PyExc_ValueError}));
  define(state.invalid_schema, "InvalidSchema", "resources.lib.sources.shared.http.InvalidSchema",
         py::tuple({base, PyExc_ValueError}));
  define(state.invalid_header, "InvalidHeader", "resources.lib.sources.shared.http.InvalidHeader",
         py::tuple({base, PyExc_ValueError}));
}

// Picks the class by the error's kind and always leaves by an exception, which callers such as
// unlocked rely on, having no value to return afterwards. It creates Python objects, so the
// interpreter lock must be held again by then.
void raise_engine_error(const State& state, const engine::HttpError& error) {
  PyObject* type = nullptr;
  PyObject* cause_type = nullptr;  // the built-in failure below ours; none for a refused request
  switch (error.kind()) {
    case engine::ErrorKind::InvalidUrl:
      type = state.invalid_url.get();
      break;
    case engine::ErrorKind::MissingSchema:
      type = state.missing_schema.get();
      break;
    case engine::ErrorKind::InvalidSchema:
      type = state.invalid_schema.get();
      break;
    case engine::ErrorKind::InvalidHeader:
      type = state.invalid_header.get();
      break;
    case engine::ErrorKind::ConnectTimeout:
      type = state.connect_timeout.get();
      cause_type = PyExc_TimeoutError;
      break;
    case engine::ErrorKind::ReadTimeout:
      type = state.read_timeout.get();
      cause_type = PyExc_TimeoutError;
      break;
    case engine::ErrorKind::SslError:
      type = state.ssl_error.get();
      cause_type = PyExc_OSError;
      break;
    case engine::ErrorKind::TooManyRedirects:
      type = state.too_many_redirects.get();
      break;
    case engine::ErrorKind::ConnectError:
      type = state.connection_error.get();
      cause_type = PyExc_ConnectionError;
      break;
    case engine::ErrorKind::ProxyError:
      type = state.proxy_error.get();
      cause_type = PyExc_ConnectionError;
      break;
    case engine::ErrorKind::ContentDecoding:
      type = state.content_decoding_error.get();
      cause_type = PyExc_OSError;
      break;
    // Both kinds share the general ConnectionError, with a plain OSError as the cause because no
    // narrower built-in is chosen.
    case engine::ErrorKind::TooLarge:
    case engine::ErrorKind::Other:
      type = state.connection_error.get();
      cause_type = PyExc_OSError;
      break;
  }
  // Engine texts hold addresses and server texts: bytes that are not UTF-8 are replaced, never refused.
  py::Ref message = py::text_replacing_invalid(error.what());
  // Without a cause type the message itself is the only argument, and nothing below runs.
  if (!cause_type) py::raise(py::call(type, {message.get()}));
  // The built-in error is both the argument and the __cause__. A read time-out with the text
  // "slow" becomes ReadTimeout(TimeoutError("slow")): its str() is still "slow", and args[0] tells
  // the built-in kind.
  py::Ref cause = py::call(cause_type, {message.get()});
  py::Ref raised = py::call(type, {cause.get()});
  py::set_cause(raised.get(), cause.get());
  py::raise(std::move(raised));
}

// The type must be of the RequestException family, whose __init__ takes the response keyword and
// copies the response's request if it has one.
void raise_with_response(PyObject* type, PyObject* message, PyObject* response) {
  py::Ref keywords = py::keywords({{"response", response}});
  py::raise(py::call(type, {message}, keywords.get()));
}

// For messages built in C++, such as "Exceeded 30 redirects."; bytes that are not UTF-8 are
// replaced, so the text cannot hide the error being raised.
void raise_with_response(PyObject* type, std::string_view message, PyObject* response) {
  raise_with_response(type, py::text_replacing_invalid(message).get(), response);
}

}  // namespace pelmora::modules::resources::lib::sources::shared::http
