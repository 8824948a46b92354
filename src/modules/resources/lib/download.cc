#include "modules/resources/lib/download.h"

#include "modules/resources/lib/https_fetch.h"
#include "py/call.h"
#include "py/mapping.h"
#include "py/number.h"
#include "py/object.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::download {

namespace {

constexpr Py_ssize_t kChunkSize = 4096;

// The response of url once no redirect is left to follow; an empty Ref when the download is refused.
py::Ref fetch(PyObject* session, std::string url, PyObject* headers, PyObject* timeout, double deadline_seconds) {
  if (!https_fetch::is_https(url)) return {};
  https_fetch::Fetched fetched = https_fetch::get(session, std::move(url), headers, timeout, deadline_seconds, https_fetch::kMaxRedirects);
  return fetched.outcome == https_fetch::Outcome::Response ? fetched.response : py::Ref();
}

// Reads the body chunk by chunk; false as soon as the bytes received pass limit.
bool read_body(PyObject* response, std::size_t limit, std::string& body) {
  return https_fetch::read_chunks(response, kChunkSize, [&](std::string_view chunk) {
    if (body.size() + chunk.size() > limit) return false;
    body.append(chunk);
    return true;
  });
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
