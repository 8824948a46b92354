// Session and Response: the HTTP session that sources share, with requests' way of preparing a request
// (merged headers, the jar's cookies, form bodies, query parameters), the proxy and CA bundle of the
// environment, and redirects followed by the session itself (by the engine's redirect rules), since the
// engine's transfer never follows one.
//
// Session.get and Session.post take requests' keywords and one of their own, `deadline`: seconds for the
// whole exchange (every redirect hop and the body's read), beside the (connect, read) `timeout`, whose read
// part only bounds each wait for data. With stream=True the body stays with the server until it is read:
// iter_content(chunk_size) receives chunk by chunk, and close() (or leaving the response's with block)
// stops the transfer, so a reader that stops at a byte bound never receives much more.
#include "modules/resources/lib/sources/shared/http/state.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <vector>

#include "build_info.h"
#include "engine/form/form.h"
#include "engine/http/ascii.h"
#include "engine/http/environment.h"
#include "engine/http/url.h"
#include "py/call.h"
#include "py/gil.h"
#include "py/number.h"
#include "py/text.h"

namespace pelmora::modules::resources::lib::sources::shared::http {

namespace {

using SessionSelf = py::Instance<Session>;
using ResponseSelf = py::Instance<ResponseValue>;

constexpr long kMaxRedirects = 30;  // requests' DEFAULT_REDIRECT_LIMIT
// The most of a redirect's body that is read (to keep its connection for the next hop); a longer body
// closes the connection instead.
constexpr std::size_t kRedirectBodyBound = 64 * 1024;
// The pieces in which a streamed body is read when its reader names no chunk size, and a whole body is read.
constexpr std::size_t kReadPiece = 64 * 1024;
constexpr const char* kUserAgent = "plugin.video.pelmora/" PELMORA_VERSION;

using engine::ascii_lowered;

std::string_view trimmed(std::string_view text, std::string_view characters) {
  std::size_t start = text.find_first_not_of(characters);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(characters) - start + 1);
}

// --- Preparing a request ------------------------------------------------------------------------------

// requests' _encode_params for a mapping or a sequence of pairs: a value that is a list gives one pair per
// item, a None value gives none.
std::string form_encoded(PyObject* fields) {
  py::Ref keys = py::attr_if_present(fields, "items");
  py::Ref pairs = py::Ref::check(PySequence_List(keys ? py::call(keys.get()).get() : fields));
  std::vector<pelmora::engine::form::Field> encoded;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs.get()); ++i) {
    py::Ref pair = py::Ref::check(PySequence_Tuple(PyList_GET_ITEM(pairs.get(), i)));
    if (PyTuple_GET_SIZE(pair.get()) != 2) py::raise(PyExc_ValueError, "need a key and a value for each field");
    PyObject* name = PyTuple_GET_ITEM(pair.get(), 0);
    PyObject* values = PyTuple_GET_ITEM(pair.get(), 1);
    bool single = PyUnicode_Check(values) || PyBytes_Check(values) || !PyObject_HasAttrString(values, "__iter__");
    py::Ref items = single ? py::Ref::check(PyTuple_Pack(1, values)) : py::Ref::check(PySequence_Tuple(values));
    for (Py_ssize_t j = 0; j < PyTuple_GET_SIZE(items.get()); ++j) {
      PyObject* value = PyTuple_GET_ITEM(items.get(), j);
      if (value != Py_None) encoded.push_back({py::form_text(name), py::form_text(value)});
    }
  }
  return pelmora::engine::form::encode(encoded);
}

std::string url_text(PyObject* url) {
  if (PyBytes_Check(url)) return std::string(py::utf8(py::Ref::check(PyUnicode_FromEncodedObject(url, "utf-8", nullptr)).get()));
  if (PyUnicode_Check(url)) return std::string(py::utf8(url));
  return std::string(py::utf8(py::Ref::check(PyObject_Str(url)).get()));
}

// The (name, value) pairs of a header mapping, in its order; values of None stay (they remove a header).
std::vector<std::pair<py::Ref, py::Ref>> header_pairs(PyObject* mapping) {
  std::vector<std::pair<py::Ref, py::Ref>> pairs;
  if (!mapping || mapping == Py_None) return pairs;
  py::Ref items = py::Ref::check(PySequence_List(py::call_method(mapping, "items").get()));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    pairs.emplace_back(py::Ref::check(PySequence_GetItem(pair, 0)), py::Ref::check(PySequence_GetItem(pair, 1)));
  }
  return pairs;
}

// requests' check_header_validity for the types of a header's parts.
std::string header_part(const State& state, PyObject* part, PyObject* name, PyObject* value) {
  if (!PyUnicode_Check(part) && !PyBytes_Check(part)) {
    py::Ref message = py::Ref::check(PyUnicode_FromFormat(
        "Header part (%R) from ('%S', %R) must be of type str or bytes, not %R", part, name, value,
        reinterpret_cast<PyObject*>(Py_TYPE(part))));
    py::raise(py::call(state.invalid_header.get(), {message.get()}));
  }
  return latin1_bytes(part);
}

// The session's headers with the request's laid over them, names compared without regard to case: an entry
// keeps its first place and takes the last name and value; a value of None removes the header.
engine::Headers merged_headers(const State& state, PyObject* session_headers, PyObject* request_headers) {
  struct Entry {
    std::string key;
    py::Ref name, value;
  };
  std::vector<Entry> entries;
  for (PyObject* mapping : {session_headers, request_headers}) {
    for (auto& [name, value] : header_pairs(mapping)) {
      std::string key = ascii_lowered(PyUnicode_Check(name.get()) || PyBytes_Check(name.get()) ? latin1_bytes(name.get()) : "");
      auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
      if (found == entries.end()) {
        entries.push_back({key, name, value});
      } else {
        found->name = name;
        found->value = value;
      }
    }
  }
  engine::Headers headers;
  for (const Entry& entry : entries) {
    if (entry.value.is(Py_None)) continue;
    headers.push_back({header_part(state, entry.name.get(), entry.name.get(), entry.value.get()),
                       header_part(state, entry.value.get(), entry.name.get(), entry.value.get())});
  }
  return headers;
}

// One time-out value checked as requests checks it: None (no limit) or a number above 0; seconds, 0 for none.
// Infinite and huge values are no limit either, never an overflow.
double timeout_seconds(PyObject* value, const char* name) {
  if (value == Py_None) return 0;
  if (PyBool_Check(value)) py::raise(PyExc_ValueError, "Timeout cannot be a boolean value. It must be an int, float or None.");
  py::Ref number = PyUnicode_Check(value) || PyBytes_Check(value) ? py::Ref() : py::Ref::steal(PyNumber_Float(value));
  if (!number) {
    PyErr_Clear();
    PyErr_Format(PyExc_ValueError, "Timeout value %s was %S, but it must be an int, float or None.", name, value);
    py::rethrow();
  }
  double seconds = py::to_double(number.get());
  if (std::isnan(seconds)) py::raise(PyExc_ValueError, "Invalid value NaN (not a number)");
  if (seconds <= 0) {
    PyErr_Format(PyExc_ValueError,
                 "Attempted to set %s timeout to %S, but the timeout cannot be set to a value less than or equal to 0.",
                 name, value);
    py::rethrow();
  }
  return seconds;
}

// (connect, read) seconds from requests' timeout argument: a pair, one number for both, or None.
std::pair<double, double> timeouts(PyObject* timeout) {
  if (!timeout || timeout == Py_None) return {0, 0};
  if (PyTuple_Check(timeout)) {
    if (PyTuple_GET_SIZE(timeout) != 2) {
      PyErr_Format(PyExc_ValueError,
                   "Invalid timeout %R. Pass a (connect, read) timeout tuple, or a single float to set both "
                   "timeouts to the same value.",
                   timeout);
      py::rethrow();
    }
    double connect = timeout_seconds(PyTuple_GET_ITEM(timeout, 0), "connect");
    return {connect, timeout_seconds(PyTuple_GET_ITEM(timeout, 1), "read")};
  }
  double connect = timeout_seconds(timeout, "connect");
  return {connect, timeout_seconds(timeout, "read")};
}

// The byte count of a single "bytes=first-last" range, or none.
std::optional<std::size_t> range_length(const engine::Headers& headers) {
  auto range = engine::find_header(headers, "Range");
  if (!range || !range->starts_with("bytes=")) return std::nullopt;
  std::string_view spec = range->substr(6);
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::size_t first = 0, last = 0;
  auto parse = [](std::string_view digits, std::size_t& out) {
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size();
  };
  if (!parse(spec.substr(0, dash), first) || !parse(spec.substr(dash + 1), last) || last < first) return std::nullopt;
  return last - first + 1;
}

// requests' get_encoding_from_headers.
py::Ref encoding_of(const engine::Headers& headers) {
  auto content_type = engine::find_header(headers, "Content-Type");
  if (!content_type || content_type->empty()) return py::none();
  std::string_view rest = *content_type;
  std::size_t semicolon = rest.find(';');
  std::string type = ascii_lowered(trimmed(rest.substr(0, semicolon), " \t"));
  while (semicolon != std::string_view::npos) {
    rest.remove_prefix(semicolon + 1);
    semicolon = rest.find(';');
    std::string_view parameter = trimmed(rest.substr(0, semicolon), " \t");
    std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (ascii_lowered(trimmed(parameter.substr(0, equals), "\"' ")) == "charset")
      return latin1_text(trimmed(trimmed(parameter.substr(equals + 1), "\"' "), "'\""));
  }
  if (type.find("text") != std::string::npos) return py::text("ISO-8859-1");
  if (type.find("application/json") != std::string::npos) return py::text("utf-8");
  return py::none();
}

// Response headers as a CaseInsensitiveDict; repeated headers joined by ", ", as urllib3 joins them.
py::Ref response_headers(const State& state, const engine::Headers& headers) {
  std::vector<engine::Header> joined;
  for (const engine::Header& header : headers) {
    auto found = std::find_if(joined.begin(), joined.end(),
                              [&](const engine::Header& h) { return ascii_lowered(h.name) == ascii_lowered(header.name); });
    if (found == joined.end())
      joined.push_back(header);
    else
      found->value += ", " + header.value;
  }
  py::Ref mapping = new_headers(state);
  for (const engine::Header& header : joined)
    set_header(mapping.get(), latin1_text(header.name).get(), latin1_text(header.value).get());
  return mapping;
}

// A Response of the head of an answer; its body is set by the caller.
py::Ref make_response(const State& state, const engine::Response& head) {
  py::Ref object = py::call(state.response_type.get());
  py::set_attr(object.get(), "status_code", py::integer(head.status).get());
  py::set_attr(object.get(), "reason", latin1_text(head.reason).get());
  py::set_attr(object.get(), "url", py::text_replacing_invalid(head.url).get());
  py::set_attr(object.get(), "headers", response_headers(state, head.headers).get());
  py::set_attr(object.get(), "history", py::new_list().get());
  py::set_attr(object.get(), "encoding", encoding_of(head.headers).get());
  return object;
}

// Engine work without the interpreter lock, its failures raised as the exception family.
template <class Work>
auto unlocked(const State& state, Work&& work) {
  try {
    return py::without_gil(std::forward<Work>(work));
  } catch (const engine::HttpError& error) {
    raise_engine_error(state, error);
  }
}

// Reads from a response's stream; the stream is let go once it gives nothing more.
std::string read_stream(ResponseSelf& self, std::size_t limit, bool fill) {
  std::shared_ptr<engine::Stream> stream = self.value.stream;
  std::string chunk;
  try {
    chunk = unlocked(state_of(self.module), [&] { return stream->read(limit, fill); });
  } catch (const py::Error&) {
    if (self.value.stream == stream) self.value.stream.reset();
    throw;
  }
  if (stream->too_large()) self.value.over_limit = true;
  if (chunk.empty() && self.value.stream == stream) self.value.stream.reset();
  return chunk;
}

std::string read_whole(ResponseSelf& self) {
  std::shared_ptr<engine::Stream> stream = self.value.stream;
  std::string body = unlocked(state_of(self.module), [&] { return stream->read_all(); });
  if (stream->too_large()) self.value.over_limit = true;
  if (self.value.stream == stream) self.value.stream.reset();
  return body;
}

// Stops a response's transfer; nothing more of its body is received.
void close_stream(ResponseSelf& self) {
  if (std::shared_ptr<engine::Stream> stream = std::move(self.value.stream))
    py::without_gil([&] { stream->close(); });
}

// --- Session ------------------------------------------------------------------------------------------

const py::Signature init_signature("Session", "");
void init(SessionSelf& self, const py::Arguments&) {
  const State& state = state_of(self.module);
  py::Ref headers = new_headers(state);
  for (auto [name, value] : {std::pair{"User-Agent", kUserAgent}, {"Accept-Encoding", "identity"}, {"Accept", "*/*"},
                             {"Connection", "keep-alive"}})
    set_header(headers.get(), py::text(name).get(), py::text(value).get());
  PyObject* object = self.object();
  py::set_attr(object, "headers", headers.get());
  py::set_attr(object, "cookies", py::call(state.cookie_jar_type.get()).get());
  py::set_attr(object, "verify", Py_True);
  py::set_attr(object, "max_redirects", py::integer(kMaxRedirects).get());
  self.value.connection.reset();
}

const py::Signature get_signature("get",
                                  "url, *, params=, headers=, timeout=, allow_redirects=, verify=, stream=, deadline=");
const py::Signature post_signature(
    "post", "url, data=, *, params=, headers=, timeout=, allow_redirects=, verify=, stream=, deadline=");

template <const py::Signature& signature>
py::Ref send(SessionSelf& self, const py::Arguments& args) {
  constexpr bool is_post = &signature == &post_signature;
  std::size_t at = is_post ? 2 : 1;  // the keywords after url (and data)
  RequestOptions options;
  options.method = is_post ? "POST" : "GET";
  options.url = args[0];
  options.data = is_post ? args[1] : nullptr;
  options.params = args[at];
  options.headers = args[at + 1];
  options.timeout = args[at + 2];
  options.allow_redirects = !args.given(at + 3) || py::truthy(args[at + 3]);
  options.verify = args[at + 4];
  options.stream = args.given(at + 5) && py::truthy(args[at + 5]);
  options.deadline = args[at + 6];
  return session_request(state_of(self.module), self.object(), options);
}

const py::Signature no_arguments("", "");
py::Ref close(SessionSelf& self, const py::Arguments&) {
  self.value.connection.reset();
  return py::none();
}
py::Ref enter(SessionSelf& self, const py::Arguments&) { return py::Ref::borrow(self.object()); }
const py::Signature exit_signature("__exit__", "*args");
py::Ref exit(SessionSelf& self, const py::Arguments&) {
  self.value.connection.reset();
  return py::none();
}

PyMethodDef session_methods[] = {
    py::method<Session, get_signature, send<get_signature>>("get"),
    py::method<Session, post_signature, send<post_signature>>("post"),
    py::method<Session, no_arguments, close>("close"),
    py::method<Session, no_arguments, enter>("__enter__"),
    py::method<Session, exit_signature, exit>("__exit__"),
    {},
};


// --- Response -----------------------------------------------------------------------------------------

// requests' raise_for_status, from the response's current attributes.
py::Ref raise_for_status(ResponseSelf& self, const py::Arguments&) {
  PyObject* object = self.object();
  py::Ref status = py::attr(object, "status_code");
  long code = py::to_long(status.get());
  const char* kind = code >= 400 && code < 500 ? "Client" : code >= 500 && code < 600 ? "Server" : nullptr;
  if (!kind) return py::none();
  py::Ref reason = py::attr(object, "reason");
  if (PyBytes_Check(reason.get())) {
    py::Ref decoded = py::Ref::steal(PyUnicode_FromEncodedObject(reason.get(), "utf-8", nullptr));
    if (!decoded) {
      PyErr_Clear();
      decoded = py::Ref::check(PyUnicode_FromEncodedObject(reason.get(), "iso-8859-1", nullptr));
    }
    reason = decoded;
  }
  py::Ref message = py::Ref::check(PyUnicode_FromFormat("%S %s Error: %S for url: %S", status.get(), kind,
                                                        reason.get(), py::attr(object, "url").get()));
  raise_with_response(state_of(self.module).http_error.get(), message.get(), object);
}

bool is_ok(PyObject* response) {
  long code = py::to_long(py::attr(response, "status_code").get());
  return code < 400 || code >= 600;
}

py::Ref ok(ResponseSelf& self) { return py::boolean(is_ok(self.object())); }
// The body, read on first use from a stream that was not read yet.
py::Ref content(ResponseSelf& self) {
  if (self.value.content) return self.value.content;
  if (self.value.consumed) py::raise(PyExc_RuntimeError, "The content for this response was already consumed");
  if (!self.value.stream) return py::bytes("");
  self.value.content = py::bytes(read_whole(self));
  return self.value.content;
}

// The body decoded by the response's encoding with errors replaced; UTF-8 when it names none or an unknown one.
py::Ref text(ResponseSelf& self) {
  py::Ref body = content(self);
  const char* data = PyBytes_AS_STRING(body.get());
  Py_ssize_t size = PyBytes_GET_SIZE(body.get());
  py::Ref encoding = py::attr(self.object(), "encoding");
  if (PyUnicode_Check(encoding.get())) {
    const char* name = PyUnicode_AsUTF8(encoding.get());
    if (!name) py::rethrow();
    if (py::Ref decoded = py::Ref::steal(PyUnicode_Decode(data, size, name, "replace"))) return decoded;
    if (!PyErr_ExceptionMatches(PyExc_LookupError) && !PyErr_ExceptionMatches(PyExc_TypeError)) py::rethrow();
    PyErr_Clear();
  }
  return py::text_replacing_invalid(std::string_view(data, static_cast<std::size_t>(size)));
}

struct Chunks {
  py::Ref response;  // whose stream is read, while content is null
  py::Ref content;   // a body read earlier, handed on in slices
  Py_ssize_t position = 0;
  Py_ssize_t size = 0;  // 0: the rest in one piece, or a stream's chunks as they arrive
  auto refs() { return std::tie(response, content); }
};

// iter_content(chunk_size=1): the body in pieces of chunk_size bytes (None: in one piece, or a stream's
// chunks as they arrive). A stream not read yet is received as the pieces are taken.
const py::Signature iter_signature("iter_content", "chunk_size=, decode_unicode=");
py::Ref iter_content(ResponseSelf& self, const py::Arguments& args) {
  PyObject* chunk_size = args[0];
  Py_ssize_t size = 1;
  if (chunk_size == Py_None) {
    size = 0;
  } else if (chunk_size) {
    if (!PyLong_Check(chunk_size)) {
      PyErr_Format(PyExc_TypeError, "chunk_size must be an int, it is instead a %R.",
                   reinterpret_cast<PyObject*>(Py_TYPE(chunk_size)));
      py::rethrow();
    }
    size = PyLong_AsSsize_t(chunk_size);
    if (size == -1 && PyErr_Occurred()) py::rethrow();
    size = std::max<Py_ssize_t>(size, 0);
  }
  if (self.value.consumed && !self.value.content)
    py::raise(PyExc_RuntimeError, "The content for this response was already consumed");
  py::Ref iterator = py::call(state_of(self.module).chunks_type.get());
  Chunks& chunks = py::Instance<Chunks>::of(iterator.get()).value;
  if (self.value.stream)
    chunks.response = py::Ref::borrow(self.object());
  else
    chunks.content = content(self);
  chunks.size = size;
  return iterator;
}

PyObject* next_chunk(PyObject* self) {
  return py::guard([&]() -> py::Ref {
    Chunks& chunks = py::Instance<Chunks>::of(self).value;
    if (chunks.response) {
      py::Ref response = chunks.response;  // held while the read runs
      ResponseSelf& owner = ResponseSelf::of(response.get());
      if (!owner.value.stream) return nullptr;
      std::string chunk = chunks.size > 0 ? read_stream(owner, static_cast<std::size_t>(chunks.size), true)
                                          : read_stream(owner, kReadPiece, false);
      if (chunk.empty()) {
        owner.value.consumed = !owner.value.content;
        chunks.response.reset();
        return nullptr;
      }
      return py::bytes(chunk);
    }
    Py_ssize_t total = chunks.content ? PyBytes_GET_SIZE(chunks.content.get()) : 0;
    if (chunks.position >= total) return nullptr;  // the end, without an exception
    Py_ssize_t length = chunks.size > 0 ? std::min(chunks.size, total - chunks.position) : total - chunks.position;
    py::Ref chunk = py::bytes(std::string_view(PyBytes_AS_STRING(chunks.content.get()) + chunks.position,
                                               static_cast<std::size_t>(length)));
    chunks.position += length;
    return chunk;
  });
}

py::Ref response_close(ResponseSelf& self, const py::Arguments&) {
  close_stream(self);
  return py::none();
}
py::Ref response_enter(ResponseSelf& self, const py::Arguments&) { return py::Ref::borrow(self.object()); }
py::Ref response_exit(ResponseSelf& self, const py::Arguments&) {
  close_stream(self);
  return py::none();
}

PyObject* represent(PyObject* self) {
  return py::guard([&] {
    return py::Ref::check(PyUnicode_FromFormat("<Response [%S]>", py::attr(self, "status_code").get()));
  });
}
int truth(PyObject* self) {
  int result = 0;
  if (py::guard_status([&] { result = is_ok(self) ? 1 : 0; }) < 0) return -1;
  return result;
}

PyMethodDef response_methods[] = {
    py::method<ResponseValue, no_arguments, raise_for_status>("raise_for_status"),
    py::method<ResponseValue, iter_signature, iter_content>("iter_content"),
    py::method<ResponseValue, no_arguments, response_close>("close"),
    py::method<ResponseValue, no_arguments, response_enter>("__enter__"),
    py::method<ResponseValue, exit_signature, response_exit>("__exit__"),
    {},
};

PyGetSetDef response_properties[] = {
    py::property<ResponseValue, content>("content"),
    py::property<ResponseValue, text>("text"),
    py::property<ResponseValue, ok>("ok"),
    {},
};

// --- One exchange -------------------------------------------------------------------------------------

engine::Stream open(const State& state, SessionSelf& self, const engine::Request& request) {
  if (!self.value.connection) self.value.connection = std::make_shared<engine::Connection>();
  std::shared_ptr<engine::Connection> connection = self.value.connection;
  return unlocked(state, [&] { return connection->open(request); });
}

}  // namespace

bool is_session(const State& state, PyObject* object) {
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(state.session_type.get()));
}

py::Ref session_request(const State& state, PyObject* session, const RequestOptions& options) {
  SessionSelf& self = SessionSelf::of(session);
  py::Ref cookies = py::attr(session, "cookies");
  Jar& jar = jar_of(state, cookies.get());
  engine::Environment environment = engine::Environment::from_process();

  engine::Request request;
  request.method = options.method;
  for (char& c : request.method) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  try {
    request.url = engine::prepare_url(url_text(options.url));
    if (options.params && options.params != Py_None) {
      std::string query = PyUnicode_Check(options.params) || PyBytes_Check(options.params)
                              ? py::form_text(options.params)
                              : form_encoded(options.params);
      if (!query.empty()) {
        engine::UrlParts parts = engine::urlsplit(request.url);
        parts.query = parts.query.empty() ? query : parts.query + "&" + query;
        request.url = engine::urlunsplit(parts);
      }
    }
  } catch (const engine::HttpError& error) {
    raise_engine_error(state, error);
  }
  request.headers = merged_headers(state, py::attr(session, "headers").get(), options.headers);

  if (options.data && options.data != Py_None) {
    if (PyUnicode_Check(options.data) || PyBytes_Check(options.data)) {
      request.body = latin1_bytes(options.data);
    } else {
      request.body = form_encoded(options.data);
      if (!engine::find_header(request.headers, "Content-Type"))
        request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    }
  }

  auto [connect, read] = timeouts(options.timeout);
  request.connect_timeout = connect;
  request.read_timeout = read;
  double deadline = options.deadline ? timeout_seconds(options.deadline, "total") : 0;
  auto started = std::chrono::steady_clock::now();
  py::Ref verify = options.verify && options.verify != Py_None ? py::Ref::borrow(options.verify)
                                                               : py::attr(session, "verify");
  if (PyUnicode_Check(verify.get())) {
    request.verify = true;
    request.ca_bundle = py::utf8(verify.get());
  } else {
    request.verify = py::truthy(verify.get());
    if (request.verify) request.ca_bundle = environment.ca_bundle;
  }
  request.body_limit = options.body_limit;
  // A stream needs no more than the range it asked for; the bound keeps an endless stream from never ending.
  if (options.stream) request.max_bytes = range_length(request.headers);
  py::Ref limit = options.allow_redirects ? py::attr(session, "max_redirects") : py::Ref();
  long max_redirects = limit ? py::to_long(limit.get()) : 0;

  py::Ref history = py::new_list();
  std::optional<engine::RedirectChain> chain;
  try {
    chain.emplace(request.url);
  } catch (const engine::HttpError& error) {
    raise_engine_error(state, error);
  }
  while (true) {
    // The hop as sent: the jar's cookies unless the caller gave a Cookie header of its own, as requests does.
    engine::Request hop = request;
    if (!engine::find_header(hop.headers, "Cookie")) {
      std::string cookie = jar.jar.header_for(hop.url, unix_now());
      if (!cookie.empty()) hop.headers.push_back({"Cookie", cookie});
    }
    try {
      hop.proxy = engine::proxy_for(hop.url, environment);
    } catch (const engine::HttpError& error) {
      raise_engine_error(state, error);
    }
    if (deadline > 0) {
      double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      hop.deadline = std::max(deadline - spent, 1e-6);
    }
    engine::Stream stream = open(state, self, hop);
    jar.jar.extract(hop.url, stream.head().headers, unix_now());
    std::optional<std::string> location =
        options.allow_redirects ? engine::redirect_location(stream.head()) : std::nullopt;
    long status = stream.head().status;
    py::Ref response = make_response(state, stream.head());
    ResponseSelf& value = ResponseSelf::of(response.get());
    auto body = std::make_shared<engine::Stream>(std::move(stream));
    if (location) {
      // A redirect's body is read up to a small bound only.
      std::string start;
      try {
        start = py::without_gil([&] { return body->read(kRedirectBodyBound, true); });
      } catch (const engine::HttpError& error) {
        if (error.kind() != engine::ErrorKind::ContentDecoding) raise_engine_error(state, error);
      }
      value.value.content = py::bytes(start);
      py::without_gil([&] { body->close(); });
    } else {
      value.value.stream = std::move(body);
      if (!options.stream) content(value);
      if (PyList_GET_SIZE(history.get()) > 0) py::set_attr(response.get(), "history", history.get());
      return response;
    }
    py::append(history.get(), response.get());
    if (PyList_GET_SIZE(history.get()) > max_redirects) {
      py::Ref earlier = py::Ref::check(PyList_GetSlice(history.get(), 0, PyList_GET_SIZE(history.get()) - 1));
      py::set_attr(response.get(), "history", earlier.get());
      raise_with_response(state.too_many_redirects.get(), "Exceeded " + std::to_string(max_redirects) + " redirects.",
                          response.get());
    }
    try {
      chain->follow(request, status, *location);
    } catch (const engine::HttpError& error) {
      raise_engine_error(state, error);
    }
  }
}

py::Ref add_response_types(py::ModuleBody<State>& module) {
  module.state.chunks_type =
      py::iterator_spec<Chunks>("resources.lib.sources.shared.http.ContentChunks", &next_chunk).create(module.module);
  return module.add_type("Response", py::TypeSpec<ResponseValue>("resources.lib.sources.shared.http.Response", true)
                                         .slot(Py_tp_repr, reinterpret_cast<void*>(&represent))
                                         .slot(Py_nb_bool, reinterpret_cast<void*>(&truth))
                                         .methods(response_methods)
                                         .properties(response_properties));
}

py::Ref add_session_type(const py::ModuleObject& module) {
  return module.add_type("Session", py::TypeSpec<Session>("resources.lib.sources.shared.http.Session", true)
                                        .slot(Py_tp_init, py::initializer<Session, init_signature, init>())
                                        .methods(session_methods));
}

}  // namespace pelmora::modules::resources::lib::sources::shared::http
