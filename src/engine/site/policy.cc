#include "engine/site/policy.h"

#include <algorithm>
#include <optional>

#include "engine/form/form.h"
#include "engine/http/url.h"
#include "engine/text/unicode.h"

namespace pelmora::engine::site {
namespace {

constexpr std::string_view kAdultWords[] = {"adulto", "adultos", "pornografia", "erotico", "eroticos"};
constexpr std::string_view kAdultTerms[] = {
    "redisex",  "conteudo adulto", "conteudo-adulto", "browse-adulto", "browse-adultos", "pornograf",
    "pornhub",  "xvideos",         "sexyhot",         "sexy hot",      "sexpriv",        "playboy tv",
    "playboy-tv", "hustler",       "18+",             "+18"};
constexpr std::string_view kRefusedPrefixes[] = {"#", "javascript:", "data:"};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// A reference split as RFC 3986 appendix B reads it, with the strict scheme syntax; the fragment (from the
// first "#") is left out, since no address of the rules keeps one.
struct Reference {
  std::optional<std::string_view> scheme, authority, query;
  std::string_view path;
};

Reference split(std::string_view text) {
  text = text.substr(0, text.find('#'));
  Reference parts;
  std::size_t colon = text.find_first_of(":/?");
  if (colon != std::string_view::npos && colon > 0 && text[colon] == ':' && is_alpha(text[0]) &&
      std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon), is_scheme_char)) {
    parts.scheme = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    std::size_t end = std::min(text.find_first_of("/?", 2), text.size());
    parts.authority = text.substr(2, end - 2);
    text.remove_prefix(end);
  }
  if (std::size_t question = text.find('?'); question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  parts.path = text;
  return parts;
}

// RFC 3986 5.2.2 and 5.2.3: the target of reference against base, written out again.
std::string resolve(std::string_view reference_text, std::string_view base_text) {
  Reference reference = split(reference_text);
  Reference base = split(base_text);
  std::optional<std::string_view> scheme = base.scheme, authority = base.authority, query = reference.query;
  std::string path;
  if (reference.scheme) {
    scheme = reference.scheme;
    authority = reference.authority;
    path = http::remove_dot_segments(reference.path);
  } else if (reference.authority) {
    authority = reference.authority;
    path = http::remove_dot_segments(reference.path);
  } else if (reference.path.empty()) {
    path = base.path;
    if (!query) query = base.query;
  } else if (reference.path.starts_with('/')) {
    path = http::remove_dot_segments(reference.path);
  } else {
    std::string merged;
    if (base.authority && base.path.empty()) {
      merged = "/";
    } else {
      std::size_t slash = base.path.rfind('/');
      if (slash != std::string_view::npos) merged = base.path.substr(0, slash + 1);
    }
    merged += reference.path;
    path = http::remove_dot_segments(merged);
  }
  std::string target;
  if (scheme) (target += *scheme) += ':';
  if (authority) (target += "//") += *authority;
  target += path;
  if (query) (target += '?') += *query;
  return target;
}

// The host of an authority: after its last "@", an IPv6 literal without brackets or the text before the
// port, lower-cased; none when empty or when a "[" has no "]" after it.
std::optional<std::string> host_of(std::string_view authority) {
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (std::size_t open = authority.find('['); open != std::string_view::npos) {
    std::size_t close = authority.find(']', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(open + 1, close - open - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  if (host.empty()) return std::nullopt;
  return text::lower(host);
}

bool ascii_equal_lower(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

void add_unique(std::vector<std::string>& names, const std::array<std::string, 2>& more) {
  for (const std::string& name : more) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
}

}  // namespace

std::array<std::string, 2> hostnames(std::string_view url) {
  Reference parts = split(url);
  std::optional<std::string> host = parts.authority ? host_of(*parts.authority) : std::nullopt;
  if (!host) throw InvalidArgument("No host name in " + std::string(url));
  std::string twin = host->starts_with("www.") ? host->substr(4) : "www." + *host;
  return {std::move(*host), std::move(twin)};
}

bool is_adult(std::string_view text) {
  std::string key = text::comparison_key(form::unquote(text));
  for (std::string_view word : kAdultWords) {
    if (key == word) return true;
  }
  for (std::string_view term : kAdultTerms) {
    if (key.find(term) != std::string::npos) return true;
  }
  return false;
}

SiteRules::SiteRules(std::string catalog_url, std::string live_url)
    : vod_home_(std::move(catalog_url)), tv_home_(std::move(live_url)) {
  add_unique(site_hosts_, hostnames(vod_home_));
  add_unique(tv_hosts_, hostnames(tv_home_));
  add_unique(site_hosts_, hostnames(tv_home_));
}

std::string SiteRules::site_url(std::string_view link, std::string_view base) const {
  std::string_view trimmed = text::strip(link);
  if (trimmed.empty()) throw LinkRefused(kUnsupportedLink);
  for (std::string_view prefix : kRefusedPrefixes) {
    if (trimmed.starts_with(prefix)) throw LinkRefused(kUnsupportedLink);
  }
  std::string address = resolve(trimmed, base);
  Reference parts = split(address);
  if (!parts.scheme || !(ascii_equal_lower(*parts.scheme, "http") || ascii_equal_lower(*parts.scheme, "https"))) {
    throw LinkRefused(kUnsupportedAddress);
  }
  std::optional<std::string> host = parts.authority ? host_of(*parts.authority) : std::nullopt;
  if (!host || std::find(site_hosts_.begin(), site_hosts_.end(), *host) == site_hosts_.end()) {
    throw LinkRefused(kUnsupportedAddress);
  }
  if (std::size_t at = parts.authority->rfind('@'); at != std::string_view::npos) {
    // user name before the first ":", password after it: either, when not empty, refuses the address.
    std::string_view userinfo = parts.authority->substr(0, at);
    if (!userinfo.empty() && userinfo != ":") throw LinkRefused(kUnsupportedAddress);
  }
  if (std::any_of(address.begin(), address.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    throw LinkRefused(kUnsupportedAddress);
  }
  if (is_adult(address)) throw LinkRefused(kAdultContent);
  std::string escaped;
  escaped.reserve(address.size());
  for (char c : address) {
    if (c == '|') {
      escaped += "%7C";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool SiteRules::carries_site_cookies(std::string_view address) const {
  Reference parts = split(address);
  if (!parts.scheme || !ascii_equal_lower(*parts.scheme, "https") || !parts.authority) return false;
  std::optional<std::string> host = host_of(*parts.authority);
  return host && std::find(site_hosts_.begin(), site_hosts_.end(), *host) != site_hosts_.end();
}

}  // namespace pelmora::engine::site
