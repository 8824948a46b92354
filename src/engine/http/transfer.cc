#include "engine/http/transfer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "engine/http/curl_library.h"
#include "engine/http/decoder.h"
#include "engine/http/url.h"

namespace pelmora::engine::http {
namespace {

using Clock = std::chrono::steady_clock;

// Time-outs at or beyond this many seconds (about 31 years), infinity included, are no limit at all: no
// conversion to libcurl's milliseconds or to a clock's ticks can overflow.
constexpr double kNoLimit = 1e9;

bool limits(double seconds) { return seconds > 0 && seconds < kNoLimit; }

double seconds_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() {
    if (list) curl_library().slist_free_all(list);
  }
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

void strip_line_end(std::string_view& line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
}

bool is_token_char(char c) { return c > ' ' && c < 0x7f && c != ':'; }

}  // namespace

// The libcurl handles of a Connection: one multi handle, whose connection cache every transfer shares, and
// the easy handles not in a transfer. Guarded by mutex, as libcurl wants one call at a time on them.
struct Connection::Pool {
  std::mutex mutex;
  CURLM* multi = nullptr;      // guarded by mutex
  std::vector<CURL*> idle;     // guarded by mutex

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    for (CURL* curl : idle) curl_library().easy_cleanup(curl);
    if (multi) curl_library().multi_cleanup(multi);
  }
  // An easy handle for a new transfer; the first one loads libcurl.
  CURL* take() {
    if (!multi) {
      multi = curl_library().multi_init();
      if (!multi) throw HttpError(ErrorKind::Other, "libcurl handle could not be created");
    }
    idle.reserve(idle.size() + 1);  // so that giving the handle back never fails
    if (!idle.empty()) {
      CURL* curl = idle.back();
      idle.pop_back();
      return curl;
    }
    CURL* curl = curl_library().easy_init();
    if (!curl) throw HttpError(ErrorKind::Other, "libcurl handle could not be created");
    return curl;
  }
  void give_back(CURL* curl) noexcept {
    curl_library().easy_reset(curl);  // keeps the handle's TLS sessions, drops every pointer to the transfer
    if (idle.size() < idle.capacity())
      idle.push_back(curl);
    else
      curl_library().easy_cleanup(curl);
  }
};

// What the callbacks of one transfer and its reader share. The callbacks never throw: a failure inside one
// is kept in `failure`, the callback returns libcurl's abort code, and the reader rethrows it.
struct Stream::Transfer {
  Connection::Pool* pool = nullptr;
  CURL* curl = nullptr;     // while attached or not yet given back
  bool attached = false;    // in the pool's multi handle
  bool closed = false;
  Request request;
  HeaderList header_list;
  char error_text[CURL_ERROR_SIZE] = {};

  Response head;
  bool head_done = false;
  BodyDecoder decoder;
  std::string pending;   // received bytes not yet decoded
  std::string decoded;   // decoded bytes not yet read
  std::size_t want = 0;  // how many decoded bytes the reader wants now; more received bytes wait in libcurl
  std::size_t total = 0; // decoded bytes so far
  bool paused = false;

  bool finished = false;
  CURLcode result = CURLE_OK;
  std::exception_ptr failure;
  bool truncated = false, too_large = false;

  Clock::time_point started, last_activity;
  bool connected = false;

  // The decoded bytes wanted beyond those read so far: max_bytes, or one past body_limit to see it passed.
  std::optional<std::size_t> cap() const {
    std::optional<std::size_t> bound = request.max_bytes;
    if (request.body_limit && (!bound || *request.body_limit < *bound)) bound = *request.body_limit + 1;
    return bound;
  }
  bool at_cap() const { return cap() && total >= *cap(); }

  void decode() {
    while (!pending.empty() && decoded.size() < want && !at_cap()) {
      std::size_t room = want - decoded.size();
      if (auto bound = cap()) room = std::min(room, *bound - total);
      std::size_t before = decoded.size();
      std::size_t used = decoder.decode(pending, room, decoded);
      total += decoded.size() - before;
      pending.erase(0, used);
      if (used == 0 && decoded.size() == before) break;  // the decoder waits for more input
    }
  }

  // Whether read() can answer now: wanted bytes are there, or none will come.
  bool no_more() const { return finished || at_cap(); }
};

namespace {

using Transfer = Stream::Transfer;

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  try {
    std::string_view line(data, length);
    transfer.last_activity = Clock::now();
    transfer.connected = true;
    Response& response = transfer.head;
    if (line.starts_with("HTTP/")) {  // a new status line: an interim (1xx) response came before
      response.headers.clear();
      strip_line_end(line);
      std::size_t space = line.find(' ');
      std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
      std::size_t reason_start = rest.find(' ');
      std::string_view code = rest.substr(0, reason_start);
      response.status = 0;
      for (char c : code)
        if (c >= '0' && c <= '9' && response.status < 100000) response.status = response.status * 10 + (c - '0');
      std::string_view reason = reason_start == std::string_view::npos ? std::string_view() : rest.substr(reason_start + 1);
      while (!reason.empty() && (reason.front() == ' ' || reason.front() == '\t')) reason.remove_prefix(1);
      while (!reason.empty() && (reason.back() == ' ' || reason.back() == '\t')) reason.remove_suffix(1);
      response.reason = reason;
      return length;
    }
    strip_line_end(line);
    if (line.empty()) {  // the end of a head: the final one unless it was an interim response
      if (response.status < 100 || response.status >= 200) {
        transfer.head_done = true;
        auto encoding = find_header(response.headers, "Content-Encoding");
        transfer.decoder = BodyDecoder(encoding ? *encoding : std::string_view());
      }
      return length;
    }
    if ((line.front() == ' ' || line.front() == '\t')) {  // a folded continuation of the previous header
      if (!response.headers.empty()) response.headers.back().value += "\r\n" + std::string(line);
      return length;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    response.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
    return length;
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  std::size_t length = size * count;
  try {
    transfer.last_activity = Clock::now();
    transfer.head_done = true;
    transfer.decode();
    // What the reader has not asked for stays with libcurl (and the server) until it does.
    if (transfer.decoded.size() >= transfer.want || transfer.at_cap()) {
      transfer.paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    transfer.pending.append(data, length);
    transfer.decode();
    return length;
  } catch (...) {
    transfer.failure = std::current_exception();
    return 0;
  }
}

void collect_finished(CURLM* multi) {
  int left = 0;
  while (CURLMsg* message = curl_library().multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    char* user = nullptr;
    curl_library().easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &user);
    if (!user) continue;
    auto* transfer = reinterpret_cast<Transfer*>(user);
    transfer->finished = true;
    transfer->result = message->data.result;
  }
}

ErrorKind kind_of(CURLcode code, const Transfer& transfer) {
  if (!transfer.request.proxy.empty()) {
    long tunnel = 0;  // the proxy's answer to CONNECT, 0 when there was none
    curl_library().easy_getinfo(transfer.curl, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    // Through a proxy the only connection made is the one to the proxy.
    if (code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_PROXY || code == CURLE_COULDNT_CONNECT ||
        (tunnel != 0 && tunnel != 200))
      return ErrorKind::ProxyError;
  }
  switch (code) {
    case CURLE_URL_MALFORMAT:
      return ErrorKind::InvalidUrl;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
      return ErrorKind::ProxyError;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_UNSUPPORTED_PROTOCOL:  // the scheme was checked before: the reply was not HTTP
    case CURLE_WEIRD_SERVER_REPLY:
      return ErrorKind::ConnectError;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::ConnectTimeout;  // only the connect phase has a libcurl time-out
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

std::string seconds_text(double seconds) {
  std::string text = std::to_string(seconds);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Throws the failure of a finished transfer, if it failed.
void throw_if_failed(const Transfer& transfer) {
  if (transfer.failure) std::rethrow_exception(transfer.failure);
  if (!transfer.finished || transfer.result == CURLE_OK) return;
  std::string detail = transfer.error_text[0] ? transfer.error_text : curl_library().easy_strerror(transfer.result);
  throw HttpError(kind_of(transfer.result, transfer), detail);
}

// Enforces the deadline and the read time-out (the time since the connection was ready, the last byte came or
// the reader began to wait, whichever is latest). Returns how long the next wait may last, in milliseconds.
int check_time(Transfer& transfer, Clock::time_point waiting_since) {
  const Request& request = transfer.request;
  Clock::time_point now = Clock::now();
  double elapsed = seconds_between(transfer.started, now);
  if (limits(request.deadline) && elapsed >= request.deadline)
    throw HttpError(transfer.connected ? ErrorKind::ReadTimeout : ErrorKind::ConnectTimeout,
                    (transfer.connected ? "Read timed out. (deadline=" : "Connection timed out. (deadline=") +
                        seconds_text(request.deadline) + ")");
  if (!transfer.connected) {
    curl_off_t ready = 0;
    curl_library().easy_getinfo(transfer.curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
    if (ready > 0) {
      transfer.connected = true;
      transfer.last_activity = std::max(transfer.last_activity, transfer.started + std::chrono::microseconds(ready));
    }
  }
  double wait = 1.0;
  if (limits(request.deadline)) wait = std::min(wait, request.deadline - elapsed);
  if (transfer.connected && limits(request.read_timeout)) {
    double quiet = seconds_between(std::max(transfer.last_activity, waiting_since), now);
    if (quiet > request.read_timeout)
      throw HttpError(ErrorKind::ReadTimeout, "Read timed out. (read timeout=" + seconds_text(request.read_timeout) + ")");
    wait = std::min(wait, request.read_timeout - quiet);
  }
  return std::clamp(static_cast<int>(std::ceil(wait * 1000)), 1, 1000);
}

// Runs the pool's transfers until ready() holds or this transfer finished. The pool's lock is held.
template <class Ready>
void drive(Connection::Pool& pool, Transfer& transfer, Ready ready) {
  Clock::time_point waiting_since = Clock::now();
  const CurlLibrary& curl = curl_library();
  while (!ready() && !transfer.finished) {
    if (transfer.paused && transfer.decoded.size() < transfer.want && !transfer.at_cap()) {
      transfer.paused = false;
      curl.easy_pause(transfer.curl, CURLPAUSE_CONT);  // may hand on the bytes libcurl kept at once
      if (transfer.failure) break;
      continue;
    }
    int running = 0;
    if (CURLMcode code = curl.multi_perform(pool.multi, &running); code != CURLM_OK)
      throw HttpError(ErrorKind::Other, curl.multi_strerror(code));
    collect_finished(pool.multi);
    if (transfer.failure || ready() || transfer.finished) break;
    int wait = check_time(transfer, waiting_since);
    if (CURLMcode code = curl.multi_poll(pool.multi, nullptr, 0, wait, nullptr); code != CURLM_OK)
      throw HttpError(ErrorKind::Other, curl.multi_strerror(code));
  }
}

// Ends a transfer and gives its handle back. The pool's lock is held.
void release(Transfer& transfer) noexcept {
  if (transfer.closed) return;
  transfer.closed = true;
  if (!transfer.curl) return;
  if (transfer.attached) curl_library().multi_remove_handle(transfer.pool->multi, transfer.curl);
  transfer.attached = false;
  transfer.pool->give_back(transfer.curl);
  transfer.curl = nullptr;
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

// The pool, and libcurl with it, is filled by the first transfer: a client that serves from its cache never
// loads the library.
Connection::Connection() : pool_(std::make_shared<Pool>()) {}

Connection::~Connection() = default;

Stream Connection::open(const Request& request) {
  std::string scheme = urlsplit(request.url).scheme;
  if (scheme != "http" && scheme != "https")
    throw HttpError(ErrorKind::InvalidSchema, "No connection adapters were found for '" + request.url + "'");
  check_headers(request.headers);

  auto owned = std::make_unique<Transfer>();
  Transfer& transfer = *owned;
  transfer.pool = pool_.get();
  transfer.request = request;
  transfer.head.url = request.url;
  HeaderList& headers = transfer.header_list;
  for (const Header& header : request.headers)
    headers.add(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
  if (!find_header(request.headers, "Accept-Encoding")) headers.add("Accept-Encoding: identity");
  // libcurl's own defaults would add headers the caller did not ask for.
  if (!find_header(request.headers, "Accept")) headers.add("Accept:");
  if (!find_header(request.headers, "Expect")) headers.add("Expect:");
  if (!find_header(request.headers, "Content-Type")) headers.add("Content-Type:");

  std::lock_guard lock(pool_->mutex);
  Stream stream(pool_, std::move(owned));
  try {
    transfer.curl = pool_->take();
    CURL* curl = transfer.curl;
    const Request& r = transfer.request;
    set(curl, CURLOPT_URL, r.url.c_str());
    set(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(curl, CURLOPT_FOLLOWLOCATION, 0L);
    set(curl, CURLOPT_NOSIGNAL, 1L);
    set(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);  // decoded here, under the reader's byte bounds
    set(curl, CURLOPT_PATH_AS_IS, 1L);
    set(curl, CURLOPT_ERRORBUFFER, transfer.error_text);
    set(curl, CURLOPT_HTTPHEADER, headers.list);
    set(curl, CURLOPT_PRIVATE, static_cast<void*>(&transfer));
    // Always set, so that libcurl never reads proxy variables of its own.
    set(curl, CURLOPT_PROXY, r.proxy.c_str());
    set(curl, CURLOPT_NOPROXY, "");
    set(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    set(curl, CURLOPT_SSL_VERIFYPEER, r.verify ? 1L : 0L);
    set(curl, CURLOPT_SSL_VERIFYHOST, r.verify ? 2L : 0L);
    if (!r.ca_bundle.empty()) {
      struct stat info {};
      bool folder = ::stat(r.ca_bundle.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      set(curl, folder ? CURLOPT_CAPATH : CURLOPT_CAINFO, r.ca_bundle.c_str());
      set(curl, folder ? CURLOPT_PROXY_CAPATH : CURLOPT_PROXY_CAINFO, r.ca_bundle.c_str());
    }
    if (limits(r.connect_timeout))
      set(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(std::ceil(r.connect_timeout * 1000))));

    if (r.method == "HEAD") {
      set(curl, CURLOPT_NOBODY, 1L);
    } else if (r.method == "POST" || !r.body.empty()) {
      set(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      set(curl, CURLOPT_POSTFIELDS, r.body.data());
    }
    if (r.method != "GET" && r.method != "HEAD" && r.method != "POST")
      set(curl, CURLOPT_CUSTOMREQUEST, r.method.c_str());

    set(curl, CURLOPT_HEADERFUNCTION, on_header);
    set(curl, CURLOPT_HEADERDATA, &transfer);
    set(curl, CURLOPT_WRITEFUNCTION, on_body);
    set(curl, CURLOPT_WRITEDATA, &transfer);

    transfer.started = transfer.last_activity = Clock::now();
    if (CURLMcode code = curl_library().multi_add_handle(pool_->multi, curl); code != CURLM_OK)
      throw HttpError(ErrorKind::Other, curl_library().multi_strerror(code));
    transfer.attached = true;
    drive(*pool_, transfer, [&] { return transfer.head_done; });
    throw_if_failed(transfer);
    if (!transfer.head_done) throw HttpError(ErrorKind::ConnectError, "Connection closed before a response came");
  } catch (...) {
    release(transfer);
    throw;
  }
  return stream;
}

Response Connection::perform(const Request& request) {
  Stream stream = open(request);
  Response response = stream.head();
  response.body = stream.read_all();
  response.truncated = stream.truncated();
  if (stream.too_large())
    throw HttpError(ErrorKind::TooLarge, "Response body exceeds " + std::to_string(*request.body_limit) + " bytes",
                    std::move(response));
  return response;
}

Stream::Stream(std::shared_ptr<Connection::Pool> pool, std::unique_ptr<Transfer> transfer)
    : pool_(std::move(pool)), transfer_(std::move(transfer)) {}

Stream::Stream(Stream&&) noexcept = default;

Stream& Stream::operator=(Stream&& other) noexcept {
  if (this != &other) {
    close();
    pool_ = std::move(other.pool_);
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

Stream::~Stream() { close(); }

const Response& Stream::head() const { return transfer_->head; }

std::string Stream::read(std::size_t limit, bool fill) {
  Transfer& transfer = *transfer_;
  if (transfer.closed) return {};
  limit = std::max<std::size_t>(limit, 1);
  std::lock_guard lock(pool_->mutex);
  try {
    transfer.want = limit;
    transfer.decode();
    auto answerable = [&] {
      transfer.decode();
      return transfer.decoded.size() >= (fill ? limit : 1) || transfer.no_more() || transfer.failure;
    };
    drive(*pool_, transfer, answerable);
    transfer.decode();
    if (transfer.decoded.empty() || transfer.failure) throw_if_failed(transfer);
    if (transfer.at_cap() || (transfer.decoded.empty() && transfer.finished)) {
      // Past body_limit: only its first body_limit bytes are handed on. At max_bytes: the body went on
      // when more is known to come.
      if (transfer.request.body_limit && transfer.total > *transfer.request.body_limit) {
        transfer.too_large = true;
        std::size_t excess = transfer.total - *transfer.request.body_limit;
        transfer.decoded.resize(transfer.decoded.size() - std::min(excess, transfer.decoded.size()));
        transfer.total -= excess;
      } else if (transfer.at_cap()) {
        transfer.truncated = !transfer.finished || !transfer.pending.empty();
      }
    }
    std::size_t taken = std::min(limit, transfer.decoded.size());
    std::string chunk = transfer.decoded.substr(0, taken);
    transfer.decoded.erase(0, taken);
    transfer.want = 0;
    if (chunk.empty()) release(transfer);
    return chunk;
  } catch (...) {
    release(transfer);
    throw;
  }
}

std::string Stream::read_all() {
  // One read that wants everything up to the byte bounds: the body is received without pauses.
  std::size_t everything = transfer_->cap().value_or(std::string().max_size());
  std::string body;
  for (std::string piece; !(piece = read(everything, true)).empty();) body += piece;
  return body;
}

void Stream::close() noexcept {
  if (!transfer_ || transfer_->closed) return;
  std::lock_guard lock(pool_->mutex);
  release(*transfer_);
}

bool Stream::ended() const { return transfer_->closed; }
bool Stream::truncated() const { return transfer_->truncated; }
bool Stream::too_large() const { return transfer_->too_large; }

}  // namespace pelmora::engine::http
