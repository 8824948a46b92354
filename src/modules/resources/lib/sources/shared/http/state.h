// The HTTP client module's state and the pieces its body assembles: the exception family of the HTTP
// library, the case-insensitive header mapping, the cookie jar, the session with its responses, and the
// site-neutral client. Each piece lives in its own file of this folder.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/http/cookies.h"
#include "engine/http/errors.h"
#include "engine/http/redirect.h"
#include "engine/http/transfer.h"
#include "py/module.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::shared::http {

namespace engine = pelmora::engine::http;

struct State {
  // Exceptions, from the base down.
  py::Ref request_exception, http_error, connection_error, proxy_error, ssl_error, timeout, connect_timeout,
      read_timeout, too_many_redirects, content_decoding_error, invalid_url, missing_schema, invalid_schema,
      invalid_header;
  py::Ref headers_type, cookie_jar_type, response_type, chunks_type, session_type, client_type;
  auto refs() {
    return std::tie(request_exception, http_error, connection_error, proxy_error, ssl_error, timeout,
                    connect_timeout, read_timeout, too_many_redirects, content_decoding_error, invalid_url,
                    missing_schema, invalid_schema, invalid_header,
                    headers_type, cookie_jar_type, response_type, chunks_type, session_type, client_type);
  }
};

inline State& state_of(PyObject* module) { return py::state_of<State>(module); }

// errors.cc ---------------------------------------------------------------------------------------------

void define_errors(py::ModuleBody<State>& module);
// Raises the family member for an engine failure, chained from a built-in exception that carries the
// engine's own text (as requests chains from the failure of the layer below it).
[[noreturn]] void raise_engine_error(const State& state, const engine::HttpError& error);
// Raises type(message, response=response).
[[noreturn]] void raise_with_response(PyObject* type, PyObject* message, PyObject* response);
[[noreturn]] void raise_with_response(PyObject* type, std::string_view message, PyObject* response);

// headers.cc --------------------------------------------------------------------------------------------

struct HeaderMap {
  py::Ref store;  // dict: lower-cased name -> (name as last set, value)
  auto refs() { return std::tie(store); }
};
// Creates CaseInsensitiveDict and adds it to module.
py::Ref add_headers_type(const py::ModuleObject& module);
// A new, empty CaseInsensitiveDict.
py::Ref new_headers(const State& state);
// Sets name to value, keeping the place of an existing entry of that name in any case.
void set_header(PyObject* headers, PyObject* name, PyObject* value);
// Header and cookie texts travel as bytes that Python reads as Latin-1, as http.client does.
py::Ref latin1_text(std::string_view bytes);
// The Latin-1 bytes of a str (UnicodeEncodeError beyond U+00FF), or the bytes of a bytes object.
std::string latin1_bytes(PyObject* text);

// cookies.cc --------------------------------------------------------------------------------------------

struct Jar {
  engine::CookieJar jar;
  py::Ref filename;  // the cookie file the jar is bound to, or empty
  auto refs() { return std::tie(filename); }
};
py::Ref add_cookie_jar_type(const py::ModuleObject& module);
// The jar of a session's "cookies" attribute; TypeError for anything but a CookieJar of this module.
Jar& jar_of(const State& state, PyObject* cookies);
std::int64_t unix_now();

// session.cc --------------------------------------------------------------------------------------------

struct Session {
  // Shared with a transfer in flight, which runs without the interpreter lock while close may run.
  std::shared_ptr<engine::Connection> connection;
};

struct ResponseValue {
  py::Ref content;  // bytes, once the body was read
  // The body still to read, of a response to a request with stream=True; null once read, consumed or closed.
  // Shared with a read in flight, which runs without the interpreter lock while close may run.
  std::shared_ptr<engine::Stream> stream;
  bool consumed = false;    // iter_content read the stream to its end, keeping nothing
  bool over_limit = false;  // the body passed the body limit of the request (only its start is kept)
  auto refs() { return std::tie(content); }
};

// Adds Response (returned) and makes the module's own ContentChunks for the state.
py::Ref add_response_types(py::ModuleBody<State>& module);
py::Ref add_session_type(const py::ModuleObject& module);

// What a request asks for, as the session's get and post take it (values borrowed, null when not given).
struct RequestOptions {
  std::string method = "GET";
  PyObject* url = nullptr;
  PyObject* params = nullptr;
  PyObject* data = nullptr;
  PyObject* headers = nullptr;
  PyObject* timeout = nullptr;
  PyObject* deadline = nullptr;  // seconds for the whole exchange, redirects and the body's read included
  PyObject* verify = nullptr;
  bool allow_redirects = true;
  bool stream = false;
  // More body bytes than this end the transfer; the response then carries over_limit and the body's start.
  std::optional<std::size_t> body_limit;
};
using engine::is_redirect_status;
// One request through a session of this module, redirects followed as requested; returns a Response.
py::Ref session_request(const State& state, PyObject* session, const RequestOptions& options);
bool is_session(const State& state, PyObject* object);

// client.cc ---------------------------------------------------------------------------------------------

py::Ref add_client_type(const py::ModuleObject& module);

}  // namespace pelmora::modules::resources::lib::sources::shared::http
