#include "engine/http/url.h"

#include <algorithm>
#include <vector>

#include "engine/http/ascii.h"
#include "engine/http/errors.h"

namespace pelmora::engine::http {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool is_unreserved(char c) { return is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool contains(std::string_view set, char c) { return set.find(c) != std::string_view::npos; }

// urllib.parse.quote: UTF-8 bytes outside the always-safe set and `safe` become %XX.
std::string quote(std::string_view text, std::string_view safe) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c) || contains(safe, c)) {
      out += c;
    } else {
      auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// requests.utils.unquote_unreserved; nullopt where requests raises InvalidURL (an alphanumeric pair that
// is no hexadecimal number).
std::optional<std::string> unquote_unreserved(std::string_view uri) {
  std::string out;
  out.reserve(uri.size());
  std::size_t i = 0;
  while (i < uri.size()) {
    char c = uri[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 2 <= uri.size() && is_ascii_alnum(uri[i]) && is_ascii_alnum(uri[i + 1])) {
      int high = hex_value(uri[i]), low = hex_value(uri[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      char decoded = static_cast<char>(high * 16 + low);
      if (is_unreserved(decoded)) {
        out += decoded;
        i += 2;
        continue;
      }
    }
    out += '%';
  }
  return out;
}

// urllib3's _encode_invalid_chars: existing escapes upper-cased and kept when every "%" starts one, any
// other byte outside `allowed` (and the unreserved set) percent-encoded.
std::string encode_invalid_chars(std::string_view component, std::string_view allowed) {
  std::string text(component);
  std::size_t escapes = 0;
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '%' && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      text[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 1])));
      text[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i + 2])));
      ++escapes;
      i += 2;
    }
  }
  bool all_escaped = escapes == static_cast<std::size_t>(std::count(text.begin(), text.end(), '%'));
  std::string safe(allowed);
  if (all_escaped) safe += '%';
  return quote(text, safe);
}

constexpr std::string_view kUserinfoChars = "!$&'()*+,;=:";
constexpr std::string_view kPathChars = "!$&'()*+,;=:@/";
constexpr std::string_view kQueryChars = "!$&'()*+,;=:@/?";

[[noreturn]] void fail_to_parse(std::string_view url) {
  throw HttpError(ErrorKind::InvalidUrl, "Failed to parse: " + std::string(url));
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The scheme names Python's URL functions treat as hierarchical.
bool uses_relative(std::string_view scheme) {
  static constexpr std::string_view kSchemes[] = {"", "ftp", "http", "gopher", "nntp", "imap", "wais", "file", "https",
                                                  "shttp", "mms", "prospero", "rtsp", "rtspu", "sftp", "svn", "svn+ssh",
                                                  "ws", "wss"};
  return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}
bool uses_netloc(std::string_view scheme) {
  static constexpr std::string_view kSchemes[] = {"", "ftp", "http", "gopher", "nntp", "telnet", "imap", "wais", "file",
                                                  "mms", "https", "shttp", "snews", "prospero", "rtsp", "rtspu",
                                                  "rsync", "svn", "svn+ssh", "sftp", "nfs", "git", "git+ssh", "ws",
                                                  "wss"};
  return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}
}  // namespace

std::string split_text(std::string_view input) {
  std::size_t skip = 0;
  while (skip < input.size() && static_cast<unsigned char>(input[skip]) <= 0x20) ++skip;
  std::string url;
  for (char c : input.substr(skip))
    if (c != '\t' && c != '\r' && c != '\n') url += c;
  return url;
}

namespace {

bool uses_params(std::string_view scheme) {
  static constexpr std::string_view kSchemes[] = {"", "ftp", "hdl", "prospero", "http", "imap", "https", "shttp", "rtsp",
                                                  "rtspu", "sip", "sips", "mms", "sftp", "tel"};
  return std::find(std::begin(kSchemes), std::end(kSchemes), scheme) != std::end(kSchemes);
}

// urlsplit with a default scheme, as urljoin calls it.
UrlParts split(std::string_view input, std::string_view default_scheme) {
  std::string url = split_text(input);
  UrlParts parts;
  parts.scheme = default_scheme;
  std::size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0 && is_ascii_alpha(url[0])) {
    bool valid = std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon),
                             [](char c) { return is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; });
    if (valid) {
      parts.scheme = ascii_lowered(std::string_view(url).substr(0, colon));
      url.erase(0, colon + 1);
    }
  }
  if (url.starts_with("//")) {
    std::size_t end = url.find_first_of("/?#", 2);
    if (end == std::string::npos) end = url.size();
    parts.netloc = url.substr(2, end - 2);
    url.erase(0, end);
    bool open = parts.netloc.find('[') != std::string::npos, close = parts.netloc.find(']') != std::string::npos;
    if (open != close) throw HttpError(ErrorKind::InvalidUrl, "Invalid IPv6 URL");
  }
  if (std::size_t hash = url.find('#'); hash != std::string::npos) {
    parts.fragment = url.substr(hash + 1);
    url.erase(hash);
  }
  if (std::size_t question = url.find('?'); question != std::string::npos) {
    parts.query = url.substr(question + 1);
    url.erase(question);
  }
  parts.path = std::move(url);
  return parts;
}

// urlparse's extra component: the ";params" of the last path segment.
std::string split_params(std::string& path, std::string_view scheme) {
  if (!uses_params(scheme) || path.find(';') == std::string::npos) return {};
  std::size_t last_slash = path.rfind('/');
  std::size_t semicolon = path.find(';', last_slash == std::string::npos ? 0 : last_slash);
  if (semicolon == std::string::npos) return {};
  std::string params = path.substr(semicolon + 1);
  path.erase(semicolon);
  return params;
}

std::string unparse(UrlParts parts, const std::string& params) {
  if (!params.empty()) parts.path += ";" + params;
  return urlunsplit(parts);
}

}  // namespace

std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> output;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    std::string_view segment = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment == "..") {
      if (!output.empty()) output.pop_back();
    } else if (segment != ".") {
      output.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (path.starts_with('/') && (output.empty() || !output.front().empty())) output.insert(output.begin(), "");
  if (path.ends_with("/.") || path.ends_with("/..")) output.push_back("");
  std::string joined;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (i) joined += '/';
    joined += output[i];
  }
  return joined;
}

std::optional<std::string> UrlParts::hostname() const {
  std::string_view hostinfo = netloc;
  if (std::size_t at = hostinfo.rfind('@'); at != std::string_view::npos) hostinfo.remove_prefix(at + 1);
  std::string_view host;
  if (std::size_t open = hostinfo.find('['); open != std::string_view::npos) {
    host = hostinfo.substr(open + 1);
    host = host.substr(0, host.find(']'));
  } else {
    host = hostinfo.substr(0, hostinfo.find(':'));
  }
  if (host.empty()) return std::nullopt;
  std::size_t zone = host.find('%');
  std::string result = ascii_lowered(host.substr(0, zone));
  if (zone != std::string_view::npos) result += host.substr(zone);
  return result;
}

std::optional<int> UrlParts::port() const {
  std::string_view hostinfo = netloc;
  if (std::size_t at = hostinfo.rfind('@'); at != std::string_view::npos) hostinfo.remove_prefix(at + 1);
  std::string_view port;
  if (std::size_t open = hostinfo.find('['); open != std::string_view::npos) {
    std::string_view rest = hostinfo.substr(open + 1);
    std::size_t close = rest.find(']');
    rest = close == std::string_view::npos ? std::string_view() : rest.substr(close + 1);
    if (std::size_t colon = rest.find(':'); colon != std::string_view::npos) port = rest.substr(colon + 1);
  } else if (std::size_t colon = hostinfo.find(':'); colon != std::string_view::npos) {
    port = hostinfo.substr(colon + 1);
  }
  if (port.empty()) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), is_ascii_digit))
    throw HttpError(ErrorKind::InvalidUrl, "Port could not be cast to integer value as " + quoted(port));
  std::size_t digits = port.find_first_not_of('0');
  if (digits != std::string_view::npos && port.size() - digits > 5)
    throw HttpError(ErrorKind::InvalidUrl, "Port out of range 0-65535");
  int value = 0;
  for (char c : port) value = value * 10 + (c - '0');
  if (value > 65535) throw HttpError(ErrorKind::InvalidUrl, "Port out of range 0-65535");
  return value;
}

UrlParts urlsplit(std::string_view url) { return split(url, ""); }

std::string urlunsplit(const UrlParts& parts) {
  std::string url = parts.path;
  if (!parts.netloc.empty() || (!parts.scheme.empty() && uses_netloc(parts.scheme) && !url.starts_with("//"))) {
    if (!url.empty() && url[0] != '/') url.insert(0, "/");
    url = "//" + parts.netloc + url;
  }
  if (!parts.scheme.empty()) url = parts.scheme + ":" + url;
  if (!parts.query.empty()) url += "?" + parts.query;
  if (!parts.fragment.empty()) url += "#" + parts.fragment;
  return url;
}

std::string urljoin(std::string_view base_text, std::string_view url_text) {
  if (base_text.empty()) return std::string(url_text);
  if (url_text.empty()) return std::string(base_text);
  UrlParts base = split(base_text, "");
  std::string base_params = split_params(base.path, base.scheme);
  UrlParts url = split(url_text, base.scheme);
  std::string params = split_params(url.path, url.scheme);

  if (url.scheme != base.scheme || !uses_relative(url.scheme)) return std::string(url_text);
  if (uses_netloc(url.scheme)) {
    if (!url.netloc.empty()) return unparse(url, params);
    url.netloc = base.netloc;
  }
  if (url.path.empty() && params.empty()) {
    url.path = base.path;
    params = base_params;
    if (url.query.empty()) url.query = base.query;
    return unparse(url, params);
  }

  auto split_segments = [](std::string_view path) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (true) {
      std::size_t slash = path.find('/', start);
      segments.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
      if (slash == std::string_view::npos) return segments;
      start = slash + 1;
    }
  };
  std::vector<std::string> segments;
  if (url.path.starts_with('/')) {
    segments = split_segments(url.path);
  } else {
    std::vector<std::string> base_parts = split_segments(base.path);
    if (!base_parts.back().empty()) base_parts.pop_back();
    segments = base_parts;
    for (auto& segment : split_segments(url.path)) segments.push_back(std::move(segment));
    // Empty inner segments would give doubled slashes on joining.
    if (segments.size() > 2) {
      std::string last = segments.back();
      std::vector<std::string> kept{segments.front()};
      for (std::size_t i = 1; i + 1 < segments.size(); ++i)
        if (!segments[i].empty()) kept.push_back(segments[i]);
      kept.push_back(last);
      segments = std::move(kept);
    }
  }
  std::vector<std::string> resolved;
  for (const auto& segment : segments) {
    if (segment == "..") {
      if (!resolved.empty()) resolved.pop_back();
    } else if (segment != ".") {
      resolved.push_back(segment);
    }
  }
  if (segments.back() == "." || segments.back() == "..") resolved.emplace_back();
  std::string path;
  for (std::size_t i = 0; i < resolved.size(); ++i) {
    if (i) path += '/';
    path += resolved[i];
  }
  url.path = path.empty() ? "/" : path;
  return unparse(url, params);
}

std::string requote_uri(std::string_view uri) {
  if (auto unquoted = unquote_unreserved(uri)) return quote(*unquoted, "!#$%&'()*+,/:;=?@[]~");
  return quote(uri, "!#$&'()*+,/:;=?@[]~");
}

std::string prepare_url(std::string_view input) {
  std::size_t skip = 0;
  while (skip < input.size() && (input[skip] == ' ' || (input[skip] >= '\t' && input[skip] <= '\r') ||
                                 (input[skip] >= '\x1c' && input[skip] <= '\x1f')))
    ++skip;
  std::string_view url = input.substr(skip);
  if (url.find(':') != std::string_view::npos && !ascii_lowered(url.substr(0, 4)).starts_with("http")) return std::string(url);

  // urllib3's parse_url: an address without a scheme is read as "//" + address.
  std::string text(url);
  {
    std::size_t i = 0;
    bool has_scheme = false;
    if (!text.empty() && text[0] == '/') {
      has_scheme = true;
    } else if (!text.empty() && is_ascii_alpha(text[0])) {
      i = 1;
      while (i < text.size() && (is_ascii_alnum(text[i]) || text[i] == '+' || text[i] == '-')) ++i;
      has_scheme = i < text.size() && text[i] == ':';
    }
    if (!has_scheme) text.insert(0, "//");
  }
  std::string scheme;
  std::string_view rest = text;
  if (!rest.empty() && is_ascii_alpha(rest[0])) {
    std::size_t i = 1;
    while (i < rest.size() && (is_ascii_alnum(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) ++i;
    if (i < rest.size() && rest[i] == ':') {
      scheme = ascii_lowered(rest.substr(0, i));
      rest.remove_prefix(i + 1);
    }
  }
  std::optional<std::string> authority;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("\\/?#");
    authority = std::string(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  std::size_t path_end = rest.find_first_of("?#");
  std::string path(rest.substr(0, path_end));
  rest = path_end == std::string_view::npos ? std::string_view() : rest.substr(path_end);
  std::string query, fragment;
  if (rest.starts_with('?')) {
    std::size_t hash = rest.find('#');
    query = rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1);
    rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
  }
  if (rest.starts_with('#')) fragment = rest.substr(1);

  std::string auth, host, port;
  if (authority) {
    std::string_view host_port = *authority;
    if (std::size_t at = host_port.rfind('@'); at != std::string_view::npos) {
      auth = encode_invalid_chars(host_port.substr(0, at), kUserinfoChars);
      host_port.remove_prefix(at + 1);
    }
    std::string_view port_text;
    bool has_port = false;
    if (host_port.starts_with('[')) {
      std::size_t close = host_port.find(']');
      if (close == std::string_view::npos) fail_to_parse(url);
      host = ascii_lowered(host_port.substr(0, close + 1));
      std::string_view after = host_port.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') fail_to_parse(url);
        port_text = after.substr(1);
        has_port = true;
      }
    } else {
      std::size_t colon = host_port.find(':');
      std::string_view name = host_port.substr(0, colon);
      for (std::size_t i = 0; i < name.size(); ++i) {
        if (contains("[]%:/?#", name[i]) &&
            !(name[i] == '%' && i + 2 < name.size() && hex_value(name[i + 1]) >= 0 && hex_value(name[i + 2]) >= 0))
          fail_to_parse(url);
      }
      if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        throw HttpError(ErrorKind::InvalidUrl, "URL has an invalid label.");
      host = ascii_lowered(name);
      if (colon != std::string_view::npos) {
        port_text = host_port.substr(colon + 1);
        has_port = true;
      }
    }
    if (has_port && !port_text.empty()) {
      if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) fail_to_parse(url);
      std::size_t digits = port_text.find_first_not_of('0');
      std::string_view significant = digits == std::string_view::npos ? "0" : port_text.substr(digits);
      if (significant.size() > 5) fail_to_parse(url);
      int value = 0;
      for (char c : significant) value = value * 10 + (c - '0');
      if (value > 65535) fail_to_parse(url);
      if (value != 0) port = std::to_string(value);
    }
  }
  bool normalize = scheme.empty() || scheme == "http" || scheme == "https";
  if (normalize) {
    if (!path.empty()) path = encode_invalid_chars(remove_dot_segments(path), kPathChars);
    if (!query.empty()) query = encode_invalid_chars(query, kQueryChars);
    if (!fragment.empty()) fragment = encode_invalid_chars(fragment, kQueryChars);
  }
  if (scheme.empty())
    throw HttpError(ErrorKind::MissingSchema, "Invalid URL " + quoted(url) +
                                                  ": No scheme supplied. Perhaps you meant https://" +
                                                  std::string(url) + "?");
  if (host.empty()) throw HttpError(ErrorKind::InvalidUrl, "Invalid URL " + quoted(url) + ": No host supplied");
  if (host.starts_with('*') || host.starts_with('.')) throw HttpError(ErrorKind::InvalidUrl, "URL has an invalid label.");

  UrlParts parts;
  parts.scheme = scheme;
  parts.netloc = (auth.empty() ? "" : auth + "@") + host + (port.empty() ? "" : ":" + port);
  parts.path = path.empty() ? "/" : path;
  parts.query = query;
  parts.fragment = fragment;
  return requote_uri(urlunsplit(parts));
}

}  // namespace pelmora::engine::http
