#include "engine/http/transfer.h"


#include <chrono>
#include <cmath>
#include <sys/stat.h>

#include "engine/http/curl_library.h"
#include "engine/http/url.h"

namespace pelmora::engine::http {
namespace {

using Clock = std::chrono::steady_clock;

// What the callbacks of one transfer share.
struct Transfer {
  CURL* curl = nullptr;
  const Request* request = nullptr;
  Response response;
  Clock::time_point started;
  Clock::time_point last_activity;
  bool connected = false;
  bool too_large = false;
  bool read_timed_out = false;
};

void strip_line_end(std::string_view& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  transfer.last_activity = Clock::now();
  transfer.connected = true;
  Response& response = transfer.response;
  if (line.starts_with("HTTP/")) {  // a new status line: an interim (1xx) response came before
    response.headers.clear();
    strip_line_end(line);
    std::size_t space = line.find(' ');
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    std::size_t reason_start = rest.find(' ');
    std::string_view code = rest.substr(0, reason_start);
    response.status = 0;
    for (char c : code)
      if (c >= '0' && c <= '9') response.status = response.status * 10 + (c - '0');
    std::string_view reason = reason_start == std::string_view::npos ? std::string_view() : rest.substr(reason_start + 1);
    while (!reason.empty() && (reason.front() == ' ' || reason.front() == '\t')) reason.remove_prefix(1);
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t')) reason.remove_suffix(1);
    response.reason = reason;
    return size * count;
  }
  strip_line_end(line);
  if (line.empty()) return size * count;
  if ((line.front() == ' ' || line.front() == '\t')) {  // a folded continuation of the previous header
    if (!response.headers.empty()) response.headers.back().value += "\r\n" + std::string(line);
    return size * count;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  transfer.last_activity = Clock::now();
  std::string& body = transfer.response.body;
  const Request& request = *transfer.request;
  if (request.max_bytes) {
    std::size_t room = *request.max_bytes - std::min(*request.max_bytes, body.size());
    if (length > room) {
      body.append(data, room);
      transfer.response.truncated = true;
      return 0;  // ends the transfer: the caller wanted no more
    }
  }
  if (request.body_limit && body.size() + length > *request.body_limit) {
    body.append(data, *request.body_limit - body.size());
    transfer.too_large = true;
    return 0;
  }
  body.append(data, length);
  return length;
}

// Enforces the read time-out: the time since the connection was ready or the last byte came.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  double limit = transfer.request->read_timeout;
  if (limit <= 0) return 0;
  Clock::time_point now = Clock::now();
  if (!transfer.connected) {
    curl_off_t ready = 0;
    curl_library().easy_getinfo(transfer.curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
    if (ready <= 0) return 0;
    transfer.connected = true;
    transfer.last_activity = transfer.started + std::chrono::microseconds(ready);
  }
  if (std::chrono::duration<double>(now - transfer.last_activity).count() > limit) {
    transfer.read_timed_out = true;
    return 1;
  }
  return 0;
}

ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return ErrorKind::InvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorKind::InvalidSchema;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PROXY:
      return ErrorKind::ConnectError;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::ConnectTimeout;  // only the connect phase has a curl time-out
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::SslError;
    default:
      return ErrorKind::Other;
  }
}

bool is_token_char(char c) {
  return c > ' ' && c < 0x7f && c != ':';
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_library().slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* grown = curl_library().slist_append(list, line.c_str());
    if (!grown) throw std::bad_alloc();
    list = grown;
  }
};

template <typename T>
void set(CURL* curl, CURLoption option, T value) {
  if (CURLcode code = curl_library().easy_setopt(curl, option, value); code != CURLE_OK)
    throw HttpError(ErrorKind::Other, std::string("libcurl option refused: ") + curl_library().easy_strerror(code));
}

}  // namespace

void check_headers(const Headers& headers) {
  for (const Header& header : headers) {
    bool name_ok = !header.name.empty();
    for (char c : header.name) name_ok = name_ok && is_token_char(c);
    bool value_ok = header.value.empty() || (header.value.front() != ' ' && header.value.front() != '\t');
    for (char c : header.value) value_ok = value_ok && c != '\r' && c != '\n' && c != '\0';
    if (!name_ok)
      throw HttpError(ErrorKind::InvalidHeader,
                      "Invalid leading whitespace, reserved character(s), or return character(s) in header name: " +
                          header.name);
    if (!value_ok)
      throw HttpError(ErrorKind::InvalidHeader,
                      "Invalid leading whitespace, reserved character(s), or return character(s) in header value: " +
                          header.value);
  }
}

struct Connection::Handle {
  CURL* curl;
  Handle() : curl(curl_library().easy_init()) {
    if (!curl) throw HttpError(ErrorKind::Other, "libcurl handle could not be created");
  }
  ~Handle() { curl_library().easy_cleanup(curl); }
};

// The handle, and libcurl with it, is made by the first transfer: a client that serves from its cache
// never loads the library.
Connection::Connection() = default;

Connection::~Connection() = default;

Response Connection::perform(const Request& request) {
  std::string scheme = urlsplit(request.url).scheme;
  if (scheme != "http" && scheme != "https")
    throw HttpError(ErrorKind::InvalidSchema, "No connection adapters were found for '" + request.url + "'");
  check_headers(request.headers);

  HeaderList headers;
  for (const Header& header : request.headers)
    headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  if (!find_header(request.headers, "Accept-Encoding")) headers.add("Accept-Encoding: identity");
  // libcurl's own defaults would add headers the caller did not ask for.
  if (!find_header(request.headers, "Accept")) headers.add("Accept:");
  if (!find_header(request.headers, "Expect")) headers.add("Expect:");
  if (!find_header(request.headers, "Content-Type")) headers.add("Content-Type:");

  std::lock_guard lock(mutex_);
  if (!handle_) handle_ = std::make_unique<Handle>();
  CURL* curl = handle_->curl;
  curl_library().easy_reset(curl);  // keeps the connection cache, drops every option of the previous transfer
  Transfer transfer;
  transfer.curl = curl;
  transfer.request = &request;
  transfer.response.url = request.url;
  char error_text[CURL_ERROR_SIZE] = {};

  set(curl, CURLOPT_URL, request.url.c_str());
  set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(curl, CURLOPT_FOLLOWLOCATION, 0L);
  set(curl, CURLOPT_NOSIGNAL, 1L);
  set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(curl, CURLOPT_PATH_AS_IS, 1L);
  set(curl, CURLOPT_ERRORBUFFER, error_text);
  set(curl, CURLOPT_HTTPHEADER, headers.list);
  // Always set, so that libcurl never reads proxy variables of its own.
  set(curl, CURLOPT_PROXY, request.proxy.c_str());
  set(curl, CURLOPT_NOPROXY, "");
  set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  set(curl, CURLOPT_SSL_VERIFYPEER, request.verify ? 1L : 0L);
  set(curl, CURLOPT_SSL_VERIFYHOST, request.verify ? 2L : 0L);
  if (!request.ca_bundle.empty()) {
    struct stat info {};
    bool folder = ::stat(request.ca_bundle.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    set(curl, folder ? CURLOPT_CAPATH : CURLOPT_CAINFO, request.ca_bundle.c_str());
    set(curl, folder ? CURLOPT_PROXY_CAPATH : CURLOPT_PROXY_CAINFO, request.ca_bundle.c_str());
  }
  if (request.connect_timeout > 0)
    set(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(std::ceil(request.connect_timeout * 1000))));

  if (request.method == "HEAD") {
    set(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method == "POST" || !request.body.empty()) {
    set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(curl, CURLOPT_POSTFIELDS, request.body.data());
  }
  if (request.method != "GET" && request.method != "HEAD" && request.method != "POST")
    set(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());

  set(curl, CURLOPT_HEADERFUNCTION, on_header);
  set(curl, CURLOPT_HEADERDATA, &transfer);
  set(curl, CURLOPT_WRITEFUNCTION, on_body);
  set(curl, CURLOPT_WRITEDATA, &transfer);
  set(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  set(curl, CURLOPT_XFERINFODATA, &transfer);
  set(curl, CURLOPT_NOPROGRESS, 0L);

  transfer.started = transfer.last_activity = Clock::now();
  CURLcode code = curl_library().easy_perform(curl);
  set(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  set(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

  if (transfer.too_large)
    throw HttpError(ErrorKind::TooLarge, "Response body exceeds " + std::to_string(*request.body_limit) + " bytes",
                    std::move(transfer.response));
  if (code == CURLE_WRITE_ERROR && transfer.response.truncated) code = CURLE_OK;
  if (transfer.read_timed_out) {
    throw HttpError(ErrorKind::ReadTimeout, "Read timed out. (read timeout=" + std::to_string(request.read_timeout) + ")");
  }
  if (code != CURLE_OK) {
    std::string detail = error_text[0] ? error_text : curl_library().easy_strerror(code);
    throw HttpError(kind_of(code), detail);
  }
  return std::move(transfer.response);
}

}  // namespace pelmora::engine::http
