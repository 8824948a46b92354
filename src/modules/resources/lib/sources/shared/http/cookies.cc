// CookieJar: a session's cookies, kept by the engine's jar (the matching rules of Python's http.cookiejar),
// with the few operations its users need: the Cookie header for an address, setting and reading a cookie
// by name, dropping expired cookies and emptying the jar.
#include "modules/resources/lib/sources/shared/http/state.h"

#include <chrono>

#include "engine/http/ascii.h"
#include "engine/http/url.h"
#include "py/call.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::http {

namespace {

using Self = py::Instance<Jar>;

const py::Signature init_signature("CookieJar", "");
void init(Self& self, const py::Arguments&) {
  self.value.jar.clear();
  self.value.filename.reset();
}

// set(name, value, *, domain="", path="/", secure=False, expires=None): a value of None removes the cookie.
const py::Signature set_signature("set", "name, value, *, domain=, path=, secure=, expires=");
py::Ref set(Self& self, const py::Arguments& args) {
  engine::Cookie cookie;
  cookie.name = latin1_bytes(args[0]);
  cookie.domain = args.given(2) ? engine::ascii_lowered(latin1_bytes(args[2])) : std::string();
  cookie.path = args.given(3) ? latin1_bytes(args[3]) : std::string("/");
  if (args[1] == Py_None) {
    self.value.jar.remove(cookie.domain, cookie.path, cookie.name);
    return py::none();
  }
  cookie.value = latin1_bytes(args[1]);
  cookie.domain_specified = !cookie.domain.empty();
  cookie.domain_initial_dot = cookie.domain.starts_with('.');
  cookie.path_specified = true;
  cookie.secure = args.given(4) && py::truthy(args[4]);
  if (args.given(5) && args[5] != Py_None) {
    long long expires = PyLong_AsLongLong(args[5]);
    if (expires == -1 && PyErr_Occurred()) py::rethrow();
    cookie.expires = expires;
  }
  cookie.discard = !cookie.expires;
  self.value.jar.set(std::move(cookie));
  return py::none();
}

// get(name, default=None, domain=None, path=None): the value of the first cookie of that name.
const py::Signature get_signature("get", "name, default=, domain=, path=");
py::Ref get(Self& self, const py::Arguments& args) {
  std::string name = latin1_bytes(args[0]);
  std::optional<std::string> domain, path;
  if (args.given(2) && args[2] != Py_None) domain = latin1_bytes(args[2]);
  if (args.given(3) && args[3] != Py_None) path = latin1_bytes(args[3]);
  for (const engine::Cookie& cookie : self.value.jar.cookies()) {
    if (cookie.name != name || (domain && cookie.domain != *domain) || (path && cookie.path != *path)) continue;
    return cookie.value ? latin1_text(*cookie.value) : py::none();
  }
  return py::Ref::borrow(args.given(1) ? args[1] : Py_None);
}

// The Cookie header a GET request of url would carry ("" when no cookie matches). An address that cannot
// be prepared raises MissingSchema or InvalidURL, as preparing a request of it would.
const py::Signature header_signature("cookie_header", "url");
py::Ref cookie_header(Self& self, const py::Arguments& args) {
  std::string url(py::utf8(args[0]));
  try {
    return latin1_text(self.value.jar.header_for(engine::prepare_url(url), unix_now()));
  } catch (const engine::HttpError& error) {
    raise_engine_error(state_of(self.module), error);
  }
}

const py::Signature no_arguments("", "");
py::Ref clear_expired_cookies(Self& self, const py::Arguments&) {
  self.value.jar.clear_expired(unix_now());
  return py::none();
}
py::Ref clear(Self& self, const py::Arguments&) {
  self.value.jar.clear();
  return py::none();
}

Py_ssize_t length(PyObject* self) { return static_cast<Py_ssize_t>(Self::of(self).value.jar.size()); }

PyMethodDef methods[] = {
    py::method<Jar, set_signature, set>("set"),
    py::method<Jar, get_signature, get>("get"),
    py::method<Jar, header_signature, cookie_header>("cookie_header"),
    py::method<Jar, no_arguments, clear_expired_cookies>("clear_expired_cookies"),
    py::method<Jar, no_arguments, clear>("clear"),
    {},
};

PyGetSetDef properties[] = {
    py::member_property<Jar, &Jar::filename>("filename"),
    {},
};

}  // namespace

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

Jar& jar_of(const State& state, PyObject* cookies) {
  if (!PyObject_TypeCheck(cookies, reinterpret_cast<PyTypeObject*>(state.cookie_jar_type.get()))) {
    PyErr_Format(PyExc_TypeError, "session cookies must be a CookieJar, not %.200s", Py_TYPE(cookies)->tp_name);
    py::rethrow();
  }
  return Self::of(cookies).value;
}

py::Ref add_cookie_jar_type(const py::ModuleObject& module) {
  return module.add_type("CookieJar", py::TypeSpec<Jar>("resources.lib.sources.shared.http.CookieJar")
                                          .slot(Py_tp_init, py::initializer<Jar, init_signature, init>())
                                          .slot(Py_mp_length, reinterpret_cast<void*>(&length))
                                          .methods(methods)
                                          .properties(properties));
}

}  // namespace pelmora::modules::resources::lib::sources::shared::http
