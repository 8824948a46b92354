// The requests and responses that the HTTP engine exchanges: plain data, filled by the caller or the transfer.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::http {

struct Header {
  std::string name;
  std::string value;
  bool operator==(const Header&) const = default;
};

// Headers keep their order and repeats (several Set-Cookie lines stay apart).
using Headers = std::vector<Header>;

// The first value of a header, its name compared without regard to ASCII case.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);
// Every value of a header in order, for repeated headers such as Set-Cookie.
std::vector<std::string_view> find_headers(const Headers& headers, std::string_view name);
// Drops every header of that name (any case); tells whether one was there.
bool remove_header(Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";  // "GET", "HEAD", "POST", or another token sent as is
  std::string url;             // absolute http:// or https:// address, already prepared (see url.h)
  Headers headers;             // sent exactly as given, in order; "Accept-Encoding: identity" when absent
  std::string body;            // request body (a form POST), sent when not empty or when the method is POST
  // Time-outs in seconds; 0 (or a value too large to matter, up to infinity) means no limit.
  double connect_timeout = 0;  // to establish the connection (TCP, proxy tunnel, TLS)
  double read_timeout = 0;     // without any byte from the server, while the reader waits for one
  double deadline = 0;         // for the whole exchange, from the start of the transfer to the body's end
  std::optional<std::size_t> body_limit;  // more decoded body bytes than this: Stream::too_large
  std::optional<std::size_t> max_bytes;   // keep only this many decoded body bytes, then stop quietly (probes)
  bool verify = true;          // verify the server's certificate chain and host name
  std::string ca_bundle;       // file (or folder) of trusted CA certificates; empty: the system store
  std::string proxy;           // proxy address ("http://host:port"); empty: connect directly
};

struct Response {
  int status = 0;
  std::string reason;  // the status line's reason phrase
  std::string url;     // the address that answered (the request's: redirects are never followed here)
  Headers headers;     // as received, values with leading blanks removed
  std::string body;    // the body, its Content-Encoding (gzip, deflate) undone
  bool truncated = false;  // the transfer stopped at Request::max_bytes before the body ended
};

}  // namespace pelmora::engine::http
