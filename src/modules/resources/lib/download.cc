#include "modules/resources/lib/download.h"

#include <chrono>

#include "engine/http/redirect.h"
#include "engine/http/url.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::download {

namespace {

constexpr Py_ssize_t kChunkSize = 4096;
// Redirects followed, as many as the HTTP library follows by itself.
constexpr int kMaxRedirects = 30;

bool is_https(std::string_view url) { return engine::http::urlsplit(url).scheme == "https"; }

// The response of url once no redirect is left to follow; an empty Ref when the download is refused.
py::Ref fetch(PyObject* session, std::string url, PyObject* headers, PyObject* timeout, double deadline_seconds) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(deadline_seconds));
  if (!is_https(url)) return {};
  engine::http::RedirectChain chain(url);
  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    double left = std::chrono::duration<double>(end - Clock::now()).count();
    if (left <= 0) return {};
    py::Ref options = py::keywords({{"headers", headers}, {"timeout", timeout}, {"stream", Py_True},
                                    {"verify", Py_True}, {"allow_redirects", Py_False},
                                    {"deadline", py::real(left).get()}});
    py::Ref response = py::call_method(session, "get", {py::text(url).get()}, options.get());
    long status = py::to_long(py::attr(response.get(), "status_code").get());
    py::Ref location = py::call_method(py::attr(response.get(), "headers").get(), "get", {py::text("location").get()});
    if (!engine::http::is_redirect_status(status) || !py::is_text(location.get()) || !py::truthy(location.get())) {
      return response;
    }
    py::call_method(response.get(), "close");
    url = chain.target(py::utf8(py::attr(response.get(), "url").get()), py::utf8(location.get()));
    if (!is_https(url)) return {};
  }
  return {};
}

// Reads the body chunk by chunk; false as soon as the bytes received pass limit.
bool read_body(PyObject* response, std::size_t limit, std::string& body) {
  py::Ref chunks = py::call_method(response, "iter_content", {py::integer(kChunkSize).get()});
  py::Ref walk = py::Ref::check(PyObject_GetIter(chunks.get()));
  while (py::Ref chunk = py::Ref::steal(PyIter_Next(walk.get()))) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(chunk.get(), &data, &size) < 0) py::rethrow();
    if (body.size() + static_cast<std::size_t>(size) > limit) return false;
    body.append(data, static_cast<std::size_t>(size));
  }
  if (PyErr_Occurred()) py::rethrow();
  return true;
}

}  // namespace

std::optional<std::string> get(PyObject* session, std::string url, PyObject* headers, PyObject* timeout,
                               double deadline_seconds, std::size_t limit) {
  py::Ref response = fetch(session, std::move(url), headers, timeout, deadline_seconds);
  if (!response) return std::nullopt;
  std::string body;
  bool complete = false;
  try {
    py::call_method(response.get(), "raise_for_status");
    complete = read_body(response.get(), limit, body);
  } catch (...) {
    py::call_method(response.get(), "close");
    throw;
  }
  py::call_method(response.get(), "close");
  if (!complete) return std::nullopt;
  return body;
}

}  // namespace pelmora::modules::resources::lib::download
