#include "modules/resources/lib/https_fetch.h"

#include <chrono>

#include "engine/http/redirect.h"
#include "engine/http/url.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::https_fetch {

bool is_https(std::string_view url) { return engine::http::urlsplit(url).scheme == "https"; }

Fetched get(PyObject* session, std::string url, PyObject* headers, PyObject* timeout, double deadline,
            int max_redirects) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(deadline));
  engine::http::RedirectChain chain(url);
  for (int hop = 0; hop <= max_redirects; ++hop) {
    double left = std::chrono::duration<double>(end - Clock::now()).count();
    if (left <= 0) return {Outcome::DeadlinePassed, {}};
    py::Ref options = py::keywords({{"headers", headers}, {"timeout", timeout}, {"stream", Py_True},
                                    {"verify", Py_True}, {"allow_redirects", Py_False},
                                    {"deadline", py::real(left).get()}});
    py::Ref response = py::call_method(session, "get", {py::text(url).get()}, options.get());
    long status = py::to_long(py::attr(response.get(), "status_code").get());
    py::Ref location = py::call_method(py::attr(response.get(), "headers").get(), "get", {py::text("location").get()});
    if (!engine::http::is_redirect_status(status) || !py::is_text(location.get()) || !py::truthy(location.get())) {
      return {Outcome::Response, response};
    }
    py::call_method(response.get(), "close");
    url = chain.target(py::utf8(py::attr(response.get(), "url").get()), py::utf8(location.get()));
    if (!is_https(url)) return {Outcome::InsecureHop, {}};
  }
  return {Outcome::TooManyRedirects, {}};
}

bool read_chunks(PyObject* response, Py_ssize_t chunk_size, const std::function<bool(std::string_view)>& take) {
  py::Ref chunks = py::call_method(response, "iter_content", {py::integer(chunk_size).get()});
  py::Ref walk = py::Ref::check(PyObject_GetIter(chunks.get()));
  while (py::Ref chunk = py::Ref::steal(PyIter_Next(walk.get()))) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(chunk.get(), &data, &size) < 0) py::rethrow();
    if (!take(std::string_view(data, static_cast<std::size_t>(size)))) return false;
  }
  if (PyErr_Occurred()) py::rethrow();
  return true;
}

}  // namespace pelmora::modules::resources::lib::https_fetch
