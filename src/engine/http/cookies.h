// A cookie jar that behaves like Python's http.cookiejar.CookieJar under its default policy (Netscape
// cookies; RFC 2109 ones taken as Netscape cookies), and the cookies.txt format of MozillaCookieJar.
// Cookie texts hold the header's bytes, each byte one Latin-1 character as Python reads HTTP headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/error.h"
#include "engine/http/message.h"

namespace pelmora::engine::http {

struct Cookie {
  std::string name;
  std::optional<std::string> value;  // none for "Set-Cookie: name" without "="
  std::string domain;                // lower case; starts with "." for a cookie of a whole domain
  bool domain_specified = false;
  bool domain_initial_dot = false;
  std::string path;  // percent-escaped
  bool path_specified = false;
  std::optional<std::string> port;  // ports the cookie is sent to ("80,8080"); none: any
  bool port_specified = false;
  bool secure = false;
  std::optional<std::int64_t> expires;  // seconds since the epoch; none for a session cookie
  bool discard = false;                 // a session cookie (no expiry time given)
  bool http_only = false;               // the "HTTPOnly" attribute, "#HttpOnly_" in cookies.txt
  int version = 0;

  bool is_expired(std::int64_t now) const { return expires && *expires <= now; }
  bool operator==(const Cookie&) const = default;
};

class CookieJar {
 public:
  // Takes the Set-Cookie headers of a response to a request for `request_url`, keeping the cookies the
  // default policy accepts; an expiry time at or before `now` deletes the stored cookie instead.
  void extract(std::string_view request_url, const Headers& response_headers, std::int64_t now);
  // The Cookie header value for a request to `url` (empty when no cookie matches by domain, path, port,
  // secure flag and expiry): most specific path first, "name=value" joined by "; ".
  std::string header_for(std::string_view url, std::int64_t now) const;

  void set(Cookie cookie);  // stores or replaces the cookie of that domain, path and name
  bool remove(std::string_view domain, std::string_view path, std::string_view name);
  void clear_expired(std::int64_t now);
  void clear();

  // Every cookie, grouped by domain and path in the order they first came (the order of cookies.txt).
  std::vector<Cookie> cookies() const;
  std::size_t size() const;

 private:
  struct PathEntry {
    std::string path;
    std::vector<Cookie> cookies;
    std::unordered_map<std::string, std::size_t> by_name;  // cookie name -> place in cookies
    void reindex();
  };
  struct DomainEntry {
    std::string domain;
    std::vector<PathEntry> paths;
    std::unordered_map<std::string, std::size_t> by_path;  // path -> place in paths
  };
  // Insertion order, as the nested dictionaries of http.cookiejar keep it: it decides the order of
  // cookies of equal path length in the Cookie header. Emptied entries stay, as there. The indexes make
  // storing a cookie cost the same however many the jar holds (a cookie file of thousands loads in
  // linear time).
  std::vector<DomainEntry> domains_;
  std::unordered_map<std::string, std::size_t> by_domain_;  // domain -> place in domains_
};

// A cookies.txt that cannot be read: an I/O failure (with its errno) or a line that is not in the format.
class CookieFileError : public Error {
 public:
  CookieFileError(const std::string& message, int error_number);
  ~CookieFileError() override;
  int error_number() const { return error_number_; }  // 0 for a format error

 private:
  int error_number_;
};

// cookies.txt text exactly as MozillaCookieJar.save writes it; `keep_session` and `keep_expired` are its
// ignore_discard and ignore_expires.
std::string format_cookie_file(const CookieJar& jar, bool keep_session, bool keep_expired, std::int64_t now);
// Adds the cookies of a cookies.txt text as MozillaCookieJar.load does. On a format error the cookies of
// the lines before it stay in the jar and CookieFileError is thrown.
void parse_cookie_file(CookieJar& jar, std::string_view text, bool keep_session, bool keep_expired, std::int64_t now);

// Reads the file at `path` into the jar (CookieFileError for a missing or unreadable file as well).
void load_cookie_file(CookieJar& jar, const std::string& path, bool keep_session, bool keep_expired, std::int64_t now);
// Writes the jar to a new file "cookies-<random>.tmp" (mode 0600) in the folder of `path`, then renames it
// over `path`; the temporary file never outlives a failure. Throws CookieFileError with the errno. A file
// that holds the jar's text already, as a save leaves it (a regular file of mode 0600 of this user, one
// link), is left in place.
void save_cookie_file(const CookieJar& jar, const std::string& path, bool keep_session, bool keep_expired,
                      std::int64_t now);

// http.cookiejar.http2time: the seconds since the epoch of an HTTP date in any of the loose formats it
// reads, or none. `now` chooses the century of two-digit years.
std::optional<double> parse_http_date(std::string_view text, std::int64_t now);

}  // namespace pelmora::engine::http
