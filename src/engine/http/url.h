// Addresses as requests and Python's urllib.parse treat them: prepared before they are sent, split and
// joined for redirects. Texts are UTF-8; every failure is an HttpError.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::engine::http {

// urllib.parse.urlsplit: scheme lower-cased, nothing decoded. Throws InvalidUrl for unbalanced brackets.
struct UrlParts {
  std::string scheme, netloc, path, query, fragment;
  // The netloc's host (lower-cased, without brackets) and port, as SplitResult.hostname and .port.
  std::optional<std::string> hostname() const;
  std::optional<int> port() const;  // throws InvalidUrl for a port that is not a number in 0..65535
};
UrlParts urlsplit(std::string_view url);
// The text urlsplit reads of url: blanks and controls at its start and every tab and line break dropped.
std::string split_text(std::string_view url);
std::string urlunsplit(const UrlParts& parts);

// The path without its "." and ".." segments (RFC 3986 5.2.4), as urllib3 removes them.
std::string remove_dot_segments(std::string_view path);

// urllib.parse.urljoin(base, url): a reference resolved against a base address.
std::string urljoin(std::string_view base, std::string_view url);

// requests.utils.requote_uri: escapes of unreserved characters decoded, then every character outside
// "!#$%&'()*+,/:;=?@[]~" and the unreserved set percent-encoded as UTF-8 (spaces, non-ASCII, controls).
std::string requote_uri(std::string_view uri);

// The address requests sends for a URL given to a request: leading white space dropped, scheme and host
// lower-cased, dot segments removed, "/" for an empty path, invalid characters encoded, then requoted.
// An address with another scheme before a ":" comes back unchanged (the transfer refuses it).
// Throws MissingSchema, or InvalidUrl for no host, a bad port or a non-ASCII host.
std::string prepare_url(std::string_view url);

}  // namespace pelmora::engine::http
