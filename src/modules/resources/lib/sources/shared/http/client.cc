// HttpClient: the site-neutral client of a content source. Pages are fetched with GET over one session,
// with fixed headers, a Referer and "Accept-Encoding: identity"; the client follows redirects itself (each
// target passes the URL resolver before it is requested), refuses bodies above its limit and may keep
// bodies in the source's catalogue cache. A client that owns its session keeps the session's cookies in
// cookies.txt of its profile folder across process runs.
#include "modules/resources/lib/sources/shared/http/state.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>

#include "py/call.h"
#include "py/number.h"
#include "py/object.h"
#include "py/path.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::http {

namespace {

using Self = py::Instance<py::NoState>;

constexpr const char* kTooManyRedirects = "Too many site redirects";
constexpr const char* kTooLarge = "Site response is too large";

// A path argument (text or path object) as text, os.fspath's bytes read in the file system's encoding.
py::Ref path_text(PyObject* path) {
  py::Ref value = py::Ref::check(PyOS_FSPath(path));
  if (PyBytes_Check(value.get())) return py::Ref::check(PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(value.get()), PyBytes_GET_SIZE(value.get())));
  return value;
}

// A Python integer as a count: values beyond the range of long long are clamped.
long long clamped_count(PyObject* value) {
  py::Ref index = py::Ref::check(PyNumber_Index(value));
  int overflow = 0;
  long long count = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
  if (count == -1 && PyErr_Occurred()) py::rethrow();
  return overflow > 0 ? LLONG_MAX : overflow < 0 ? LLONG_MIN : count;
}

// Calls response.close() once the attempt ends; a failure of close during a failure takes its place, with
// the first as its context, as a finally clause would have it.
void close_response(PyObject* response, const py::Error* failure) {
  try {
    py::call_method(response, "close");
  } catch (const py::Error& close_error) {
    if (failure) py::set_context(close_error.exception(), failure->exception());
    throw;
  }
}

const py::Signature init_signature(
    "HttpClient", "session=, profile_path=, *, url_resolver, default_referer, headers, transport=, cache_policy=");
void init(Self& self, const py::Arguments& args) {
  const State& state = state_of(self.module);
  PyObject* object = self.object();
  PyObject* given_session = args.given(0) ? args[0] : Py_None;
  PyObject* profile_path = args.given(1) ? args[1] : Py_None;

  py::Ref transport = args.given(5) && args[5] != Py_None
                          ? py::Ref::borrow(args[5])
                          : py::call(py::import_relative(self.module, 1, "policies", "TransportPolicy").get());
  py::set_attr(object, "transport", transport.get());
  py::set_attr(object, "url_resolver", args[2]);
  py::set_attr(object, "default_referer", args[3]);
  py::set_attr(object, "headers", py::call(reinterpret_cast<PyObject*>(&PyDict_Type), {args[4]}).get());
  bool owns_session = given_session == Py_None;
  py::Ref session = owns_session ? py::call(state.session_type.get()) : py::Ref::borrow(given_session);
  py::set_attr(object, "session", session.get());
  py::set_attr(session.get(), "verify", py::attr(transport.get(), "verify_ssl").get());
  py::set_attr(object, "owns_session", py::boolean(owns_session).get());

  py::Ref catalog_cache = py::import_relative(self.module, 1, "cache", "CatalogCache");
  py::Ref policy = py::keywords({{"policy", args.given(6) ? args[6] : Py_None}});
  py::set_attr(object, "cache", py::call(catalog_cache.get(), {profile_path}, policy.get()).get());

  if (!owns_session || !py::truthy(profile_path)) {
    py::set_attr(object, "cookie_path", Py_None);
    return;
  }
  py::Ref folder = path_text(profile_path);
  py::Ref cookie_path = py::join_path(folder.get(), "cookies.txt");
  py::set_attr(object, "cookie_path", cookie_path.get());

  std::error_code error;
  std::filesystem::create_directories(py::file_system_path(folder.get()), error);
  if (error) py::raise_os_error(error.value(), error.message(), folder.get());
  py::Ref jar = py::call(state.cookie_jar_type.get());
  Jar& cookies = jar_of(state, jar.get());
  cookies.filename = cookie_path;
  try {
    // Session cookies kept, expired ones skipped; a missing, unreadable or malformed file leaves what was read.
    engine::load_cookie_file(cookies.jar, py::file_system_path(cookie_path.get()), true, false, unix_now());
  } catch (const engine::CookieFileError&) {
  }
  py::set_attr(session.get(), "cookies", jar.get());
}

// One GET of address through the session with redirects off. A session of this module streams it: a
// redirect's body is never received, and the body of any other answer stops once it passes the limit.
// deadline: the seconds left of the caller's total deadline, or null for none.
py::Ref fetch(const State& state, PyObject* session, PyObject* address, PyObject* headers, PyObject* transport,
              long long limit, PyObject* deadline) {
  py::Ref timeout = py::attr(transport, "timeout");
  py::Ref verify = py::attr(transport, "verify_ssl");
  if (is_session(state, session)) {
    RequestOptions options;
    options.url = address;
    options.headers = headers;
    options.timeout = timeout.get();
    options.verify = verify.get();
    options.deadline = deadline;
    options.allow_redirects = false;
    options.stream = true;
    options.body_limit = static_cast<std::size_t>(std::max(limit, 0LL));
    return session_request(state, session, options);
  }
  py::Ref keywords = py::keywords(
      {{"headers", headers}, {"timeout", timeout.get()}, {"allow_redirects", Py_False}, {"verify", verify.get()}});
  if (deadline && PyDict_SetItemString(keywords.get(), "deadline", deadline) < 0) py::rethrow();
  return py::call_method(session, "get", {address}, keywords.get());
}

bool passed_limit(const State& state, PyObject* response) {
  if (!PyObject_TypeCheck(response, reinterpret_cast<PyTypeObject*>(state.response_type.get()))) return false;
  return py::Instance<ResponseValue>::of(response).value.over_limit;
}

// The fixed headers, then Referer and Accept-Encoding in place of entries of those names in any case.
py::Ref request_headers(PyObject* fixed, PyObject* referer) {
  py::Ref headers = py::call(reinterpret_cast<PyObject*>(&PyDict_Type), {fixed});
  py::Ref names = py::Ref::check(PyDict_Keys(headers.get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i) {
    PyObject* name = PyList_GET_ITEM(names.get(), i);
    if (!PyUnicode_Check(name)) continue;
    py::Ref lower = py::call_method(name, "lower");
    if (PyUnicode_CompareWithASCIIString(lower.get(), "referer") == 0 ||
        PyUnicode_CompareWithASCIIString(lower.get(), "accept-encoding") == 0) {
      if (PyDict_DelItem(headers.get(), name) < 0) py::rethrow();
    }
  }
  if (PyDict_SetItemString(headers.get(), "Referer", referer) < 0) py::rethrow();
  if (PyDict_SetItemString(headers.get(), "Accept-Encoding", py::text("identity").get()) < 0) py::rethrow();
  return headers;
}

// deadline (keyword only): seconds for the whole fetch, every redirect and body included; none for no limit.
const py::Signature get_signature("get", "url, referer=, ttl=, *, deadline=");
py::Ref get(Self& self, const py::Arguments& args) {
  const State& state = state_of(self.module);
  PyObject* object = self.object();
  py::Ref resolver = py::attr(object, "url_resolver");
  py::Ref default_referer = py::attr(object, "default_referer");
  py::Ref url = py::call(resolver.get(), {args[0], default_referer.get()});
  bool cached = args.given(2) && py::truthy(args[2]);
  if (cached) {
    py::Ref body = py::call_method(py::attr(object, "cache").get(), "get", {url.get()});
    if (!body.is(Py_None)) return body;
  }
  PyObject* wanted_referer = args.given(1) && py::truthy(args[1]) ? args[1] : default_referer.get();
  py::Ref referer = py::call(resolver.get(), {wanted_referer, default_referer.get()});

  py::Ref transport = py::attr(object, "transport");
  long long attempts = clamped_count(py::attr(transport.get(), "max_redirects").get());
  py::Ref limit = py::attr(transport.get(), "max_body_bytes");
  long long body_limit = clamped_count(limit.get());
  py::Ref headers = request_headers(py::attr(object, "headers").get(), referer.get());
  py::Ref session = py::attr(object, "session");
  py::Ref location_name = py::text("Location");

  bool limited = args.given(3) && args[3] != Py_None;
  double total = limited ? py::to_double(args[3]) : 0;
  auto start = std::chrono::steady_clock::now();

  py::Ref current = url;
  py::Ref body;
  bool over_limit = false;
  for (long long attempt = 0; attempt < attempts && !body; ++attempt) {
    py::Ref remaining;
    if (limited) {
      std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
      remaining = py::Ref::check(PyFloat_FromDouble(std::max(total - spent.count(), 1e-6)));
    }
    py::Ref response = fetch(state, session.get(), current.get(), headers.get(), transport.get(), body_limit,
                             remaining ? remaining.get() : nullptr);
    try {
      long status = py::to_long(py::attr(response.get(), "status_code").get());
      py::Ref response_headers = py::attr(response.get(), "headers");
      int has_location = PySequence_Contains(response_headers.get(), location_name.get());
      if (has_location < 0) py::rethrow();
      if (has_location && is_redirect_status(status)) {
        py::Ref location = py::Ref::check(PyObject_GetItem(response_headers.get(), location_name.get()));
        current = py::call(resolver.get(), {location.get(), current.get()});
      } else {
        py::call_method(response.get(), "raise_for_status");
        body = py::attr(response.get(), "content");
        over_limit = passed_limit(state, response.get());
      }
    } catch (const py::Error& failure) {
      close_response(response.get(), &failure);
      throw;
    }
    close_response(response.get(), nullptr);
  }
  if (!body) py::raise(PyExc_ValueError, kTooManyRedirects);
  py::Ref length = py::Ref::check(PyLong_FromSsize_t(PyObject_Size(body.get())));
  if (PyErr_Occurred()) py::rethrow();
  bool too_large = py::compare(length.get(), limit.get(), Py_GT);
  if (over_limit || too_large) py::raise(PyExc_ValueError, kTooLarge);
  if (cached) py::call_method(py::attr(object, "cache").get(), "set", {url.get(), body.get(), args[2]});
  return body;
}

const py::Signature close_signature("close", "");
py::Ref close(Self& self, const py::Arguments&) {
  const State& state = state_of(self.module);
  PyObject* object = self.object();
  py::Ref session = py::attr(object, "session");
  py::Ref cookie_path = py::attr(object, "cookie_path");
  if (!cookie_path.is(Py_None)) {
    // Held while the path's own code (__fspath__) may run and replace the session's jar.
    py::Ref jar = py::attr(session.get(), "cookies");
    Jar& cookies = jar_of(state, jar.get());
    std::int64_t now = unix_now();
    cookies.jar.clear_expired(now);
    try {
      // A new file "cookies-<random>.tmp" of mode 0600 beside cookies.txt, renamed over it; never left behind.
      engine::save_cookie_file(cookies.jar, py::file_system_path(cookie_path.get()), true, false, now);
    } catch (const engine::CookieFileError& error) {
      py::raise_os_error(error.error_number(), error.what(), cookie_path.get());
    }
  }
  if (py::truthy(py::attr(object, "owns_session").get())) py::call_method(session.get(), "close");
  return py::none();
}

PyMethodDef methods[] = {
    py::method<py::NoState, get_signature, get>("get"),
    py::method<py::NoState, close_signature, close>("close"),
    {},
};


}  // namespace

py::Ref add_client_type(const py::ModuleObject& module) {
  return module.add_type("HttpClient", py::TypeSpec<py::NoState>("resources.lib.sources.shared.http.HttpClient", true)
                                           .slot(Py_tp_init, py::initializer<py::NoState, init_signature, init>())
                                           .methods(methods));
}

}  // namespace pelmora::modules::resources::lib::sources::shared::http
