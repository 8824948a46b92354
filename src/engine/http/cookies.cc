#include "engine/http/cookies.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "engine/http/ascii.h"
#include "engine/http/url.h"
#include "engine/text/regex.h"

namespace pelmora::engine::http {
namespace {

// str.isspace over Latin-1 characters.
bool is_py_space(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte == ' ' || (byte >= '\t' && byte <= '\r') || (byte >= 0x1c && byte <= 0x1f) || byte == 0x85 ||
         byte == 0xa0;
}
std::string_view strip(std::string_view text) {
  while (!text.empty() && is_py_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_py_space(text.back())) text.remove_suffix(1);
  return text;
}
std::string_view strip_quotes(std::string_view text) {
  if (text.starts_with('"')) text.remove_prefix(1);
  if (text.ends_with('"')) text.remove_suffix(1);
  return text;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Python's int(text) for base 10: blanks around, a sign, digits with single underscores between them.
std::optional<long long> python_int(std::string_view text) {
  text = strip(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !is_digit(text.front()) || !is_digit(text.back())) return std::nullopt;
  long long value = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && is_digit(text[i + 1]) && is_digit(text[i - 1])) continue;
    if (!is_digit(text[i])) return std::nullopt;
    if (value > 1'000'000'000'000'000LL) return std::nullopt;  // beyond any time worth storing
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Python's int(float(text)), bounded to what fits a 64-bit count of seconds.
std::optional<std::int64_t> python_float_to_int(std::string_view text) {
  text = strip(text);
  std::string cleaned;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_' && i > 0 && i + 1 < text.size() && is_digit(text[i - 1]) && is_digit(text[i + 1])) continue;
    cleaned += text[i];
  }
  std::string_view number = cleaned;
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty() || !(is_digit(number[0]) || number[0] == '.' || number[0] == '-')) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size() || !std::isfinite(value) ||
      std::fabs(value) >= 9.0e18)
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// Latin-1 characters (one per byte) as UTF-8, and back; characters beyond Latin-1 keep their UTF-8 bytes.
std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xc0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3f));
    }
  }
  return out;
}
std::string utf8_to_latin1(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if ((byte == 0xc2 || byte == 0xc3) && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
      out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 6 ? 2 : (byte >> 4) == 14 ? 3 : (byte >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size() || (length > 1 && byte < 0xc2) || byte > 0xf4) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    i += length;
  }
  return true;
}

// http.cookiejar.escape_path: quoted as UTF-8 with "%/;:@&=+$,!~*'()" safe, escapes upper-cased.
std::string escape_path(std::string_view utf8_path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  static constexpr std::string_view kSafe = "%/;:@&=+$,!~*'()_.-";
  std::string out;
  for (char c : utf8_path) {
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x80 && std::isalnum(byte)) || kSafe.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  for (std::size_t i = 0; i + 2 < out.size(); ++i) {
    if (out[i] == '%' && std::isxdigit(static_cast<unsigned char>(out[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(out[i + 2]))) {
      out[i + 1] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i + 1])));
      out[i + 2] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[i + 2])));
      i += 2;
    }
  }
  return out;
}

// What http.cookiejar reads of the request: host, effective host, path, port and whether it is secure.
struct RequestFacts {
  std::string host;       // request_host: the netloc without a trailing ":digits", lower case
  std::string effective;  // eff_request_host: ".local" added to a host without a dot
  std::string path;       // request_path
  std::optional<std::string> port;  // request_port
  bool secure = false;
};

RequestFacts request_facts(std::string_view url) {
  UrlParts parts = urlsplit(url);
  RequestFacts facts;
  std::string_view netloc = parts.netloc;
  std::size_t colon = netloc.rfind(':');
  if (colon != std::string_view::npos && colon + 1 < netloc.size() &&
      std::all_of(netloc.begin() + static_cast<std::ptrdiff_t>(colon) + 1, netloc.end(), is_digit))
    netloc = netloc.substr(0, colon);
  facts.host = ascii_lowered(netloc);
  facts.effective = facts.host.find('.') == std::string::npos ? facts.host + ".local" : facts.host;
  facts.path = escape_path(parts.path);
  if (!facts.path.starts_with('/')) facts.path.insert(0, "/");
  if (std::size_t port_colon = parts.netloc.find(':'); port_colon != std::string::npos) {
    std::string port = parts.netloc.substr(port_colon + 1);
    if (python_int(port)) facts.port = port;
  } else {
    facts.port = "80";
  }
  facts.secure = parts.scheme == "https" || parts.scheme == "wss";
  return facts;
}

bool path_return_ok(std::string_view path, const RequestFacts& request) {
  if (request.path == path) return true;
  return request.path.starts_with(path) &&
         (path.ends_with('/') || (request.path.size() > path.size() && request.path[path.size()] == '/'));
}

std::string dotted(std::string_view domain) {
  return !domain.empty() && !domain.starts_with('.') ? "." + std::string(domain) : std::string(domain);
}

bool domain_return_ok(std::string_view domain, const RequestFacts& request) {
  auto with_dot = [](const std::string& host) { return host.starts_with('.') ? host : "." + host; };
  std::string host = with_dot(request.host), effective = with_dot(request.effective), cookie_domain = dotted(domain);
  return host.ends_with(cookie_domain) || effective.ends_with(cookie_domain);
}

bool return_ok(const Cookie& cookie, const RequestFacts& request, std::int64_t now) {
  if (cookie.version > 0) return false;
  if (cookie.secure && !request.secure) return false;
  if (cookie.is_expired(now)) return false;
  if (cookie.port && !cookie.port->empty()) {
    std::string request_port = request.port.value_or("80");
    bool listed = false;
    std::string_view ports = *cookie.port;
    while (true) {
      std::size_t comma = ports.find(',');
      if (ports.substr(0, comma) == request_port) listed = true;
      if (comma == std::string_view::npos) break;
      ports.remove_prefix(comma + 1);
    }
    if (!listed) return false;
  }
  return ("." + request.effective).ends_with(dotted(cookie.domain));
}

// A cookie that names its ports is accepted only from one of them.
bool port_ok(const Cookie& cookie, const RequestFacts& request) {
  if (!cookie.port_specified) return true;
  std::string request_port = request.port.value_or("80");
  std::string_view ports = *cookie.port;
  while (true) {
    std::size_t comma = ports.find(',');
    std::string_view port = ports.substr(0, comma);
    if (!python_int(port)) return false;
    if (port == request_port) return true;
    if (comma == std::string_view::npos) return false;
    ports.remove_prefix(comma + 1);
  }
}

bool set_ok(const Cookie& cookie, const RequestFacts& request) {
  if (cookie.version > 0) return false;  // RFC 2965 cookies are switched off
  if (!port_ok(cookie, request)) return false;
  if (!cookie.domain_specified) return true;
  const std::string& domain = cookie.domain;
  std::string_view undotted = domain;
  if (undotted.starts_with('.')) undotted.remove_prefix(1);
  if (undotted.find('.') == std::string_view::npos && !request.effective.ends_with(".local")) return false;
  const std::string& erhn = request.effective;
  if (!(erhn.ends_with(domain) || erhn.ends_with(std::string(undotted) + ".local")) &&
      (!erhn.starts_with('.') && !("." + erhn).ends_with(domain)))
    return false;
  return true;
}

// One attribute of a Set-Cookie line as parse_ns_headers leaves it. For "expires" the value is replaced
// by the parsed time: `time` set, or `value` none when the date was not understood.
struct Attribute {
  std::string key;
  std::optional<std::string> value;
  std::optional<double> time;
};

std::vector<Attribute> parse_set_cookie(std::string_view line, std::int64_t now) {
  static constexpr std::string_view kKnown[] = {"expires", "domain", "path", "secure", "version", "port", "max-age"};
  std::vector<Attribute> pairs;
  bool version_set = false;
  std::size_t index = 0;
  while (true) {
    std::size_t semicolon = line.find(';');
    std::string_view param = strip(line.substr(0, semicolon));
    std::size_t equals = param.find('=');
    std::string key(strip(param.substr(0, equals)));
    bool last = semicolon == std::string_view::npos;
    if (!last) line.remove_prefix(semicolon + 1);
    if (key.empty()) {
      if (index == 0) break;
      ++index;
      if (last) break;
      continue;
    }
    Attribute attribute;
    if (equals != std::string_view::npos) attribute.value = std::string(strip(param.substr(equals + 1)));
    if (index != 0) {
      std::string lc = ascii_lowered(key);
      if (std::find(std::begin(kKnown), std::end(kKnown), lc) != std::end(kKnown)) key = lc;
      if (key == "version") {
        if (attribute.value) attribute.value = std::string(strip_quotes(*attribute.value));
        version_set = true;
      } else if (key == "expires" && attribute.value) {
        attribute.time = parse_http_date(strip_quotes(*attribute.value), now);
        if (!attribute.time) attribute.value.reset();
      }
    }
    attribute.key = std::move(key);
    pairs.push_back(std::move(attribute));
    ++index;
    if (last) break;
  }
  if (!pairs.empty() && !version_set) pairs.push_back({"version", "0", std::nullopt});
  return pairs;
}

// The standard attributes a cookie tuple keeps (_normalized_cookie_tuples), first value significant.
struct Standard {
  struct Entry {
    std::optional<std::string> text;  // none: given without a value (a flag)
    double number = 0;                // expires
  };
  std::map<std::string, Entry> entries;
  const Entry* find(const std::string& key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
  }
  bool truthy(const std::string& key) const {
    const Entry* entry = find(key);
    return entry && (!entry->text || !entry->text->empty());
  }
};

// Builds the cookie of one Set-Cookie line (_normalized_cookie_tuples and _cookie_from_cookie_tuple);
// none for a bad cookie or one that asks for deletion, which it then performs on `jar`.
std::optional<Cookie> make_cookie(const std::vector<Attribute>& pairs, const RequestFacts& request, std::int64_t now,
                                  CookieJar& jar) {
  static constexpr std::string_view kValueAttrs[] = {"version", "expires", "max-age", "domain",
                                                     "path",    "port",    "comment", "commenturl"};
  Standard standard;
  bool http_only = false;
  bool max_age_set = false;
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    std::string key = pairs[i].key;
    std::optional<std::string> value = pairs[i].value;
    double number = pairs[i].time.value_or(0);
    std::string lc = ascii_lowered(key);
    bool is_boolean = lc == "discard" || lc == "secure";
    bool is_value = std::find(std::begin(kValueAttrs), std::end(kValueAttrs), lc) != std::end(kValueAttrs);
    if (is_boolean || is_value) key = lc;
    if (standard.find(key)) continue;
    if (key == "domain") {
      if (!value) return std::nullopt;
      value = ascii_lowered(*value);
    }
    if (key == "expires") {
      if (max_age_set) continue;
      if (!value) continue;  // a date that could not be read: a session cookie
    }
    if (key == "max-age") {
      max_age_set = true;
      auto seconds = value ? python_int(*value) : std::nullopt;
      if (!seconds) return std::nullopt;
      key = "expires";
      number = static_cast<double>(now + *seconds);
      value = "";
    }
    if (is_boolean || is_value || key == "expires") {
      if (!value && !is_boolean && key != "port" && key != "comment" && key != "commenturl") return std::nullopt;
      standard.entries[key] = {value, number};
    } else if (key == "HTTPOnly") {
      http_only = true;
    }
  }

  Cookie cookie;
  cookie.name = pairs[0].key;
  cookie.value = pairs[0].value;
  const Standard::Entry* version = standard.find("version");
  std::optional<long long> version_number = version && version->text ? python_int(*version->text) : std::nullopt;
  if (version && !version_number) return std::nullopt;
  if (!version_number) return std::nullopt;  // only Set-Cookie2 cookies come without a version
  cookie.version = static_cast<int>(std::clamp<long long>(*version_number, -1000, 1000));
  cookie.secure = standard.truthy("secure");
  cookie.discard = standard.truthy("discard");
  cookie.http_only = http_only;

  const Standard::Entry* path = standard.find("path");
  if (path && path->text && !path->text->empty()) {
    cookie.path_specified = true;
    cookie.path = escape_path(latin1_to_utf8(*path->text));
  } else {
    cookie.path = request.path;
    if (std::size_t slash = cookie.path.rfind('/'); slash != std::string::npos)
      cookie.path.erase(cookie.version == 0 ? slash : slash + 1);
    if (cookie.path.empty()) cookie.path = "/";
  }

  if (const Standard::Entry* domain = standard.find("domain")) {
    cookie.domain_specified = true;
    cookie.domain_initial_dot = domain->text->starts_with('.');
    cookie.domain = cookie.domain_initial_dot ? *domain->text : "." + *domain->text;
  } else {
    cookie.domain = request.effective;
  }
  cookie.domain = ascii_lowered(cookie.domain);

  if (const Standard::Entry* port = standard.find("port")) {
    if (!port->text) {
      cookie.port = request.port;
    } else {
      cookie.port_specified = true;
      std::string compact;
      for (char c : *port->text)
        if (!is_py_space(c)) compact += c;
      cookie.port = compact;
    }
  }

  const Standard::Entry* expires = standard.find("expires");
  if (!expires) {
    cookie.discard = true;
  } else if (expires->number <= static_cast<double>(now)) {
    jar.remove(cookie.domain, cookie.path, cookie.name);
    return std::nullopt;
  } else {
    cookie.expires = static_cast<std::int64_t>(std::min(expires->number, 9.0e18));
  }
  if (cookie.version == 1) cookie.version = 0;  // RFC 2109 cookies are kept as Netscape cookies
  return cookie;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t year, int month, int day) {
  year -= month <= 2;
  std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  std::int64_t year_of_era = year - era * 400;
  std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// http.cookiejar._timegm: none unless every field is in range (days up to 31 in any month).
std::optional<double> timegm_checked(long long year, int month, int day, int hour, int minute, double second) {
  if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 24 ||
      minute < 0 || minute > 59 || second < 0 || second > 61)
    return std::nullopt;
  std::int64_t days = days_from_civil(year, month, 1) + day - 1;
  return static_cast<double>(((days * 24 + hour) * 60 + minute) * 60) + second;
}

int month_number(std::string_view name) {
  static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string lc = ascii_lowered(name);
  for (int i = 0; i < 12; ++i)
    if (lc == kMonths[i]) return i + 1;
  return 0;
}

}  // namespace

std::optional<double> parse_http_date(std::string_view text, std::int64_t now) {
  if (text.size() > 200) return std::nullopt;  // no date is that long; keeps the matcher bounded
  // Python's cookie date patterns, which match ASCII classes only: spelled out, since the regex engine's
  // \s, \d and \w are Unicode-aware.
  static const text::Regex strict(
      R"(^[SMTWF][a-z][a-z], ([0-9][0-9]) ([JFMASOND][a-z][a-z]) ([0-9]{4}) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) GMT$)");
  static const text::Regex weekday(R"(^(?:Sun|Mon|Tue|Wed|Thu|Fri|Sat)[a-z]*,?[ \t\n\r\f\v]*)",
                                   {.ignore_case = true});
  static const text::Regex loose(
      R"(^([0-9][0-9]?)(?:[ \t\n\r\f\v]+|[-/])([A-Za-z0-9_]+)(?:[ \t\n\r\f\v]+|[-/])([0-9]+))"
      R"((?:(?:[ \t\n\r\f\v]+|:)([0-9][0-9]?):([0-9][0-9])(?::([0-9][0-9]))?)?[ \t\n\r\f\v]*)"
      R"((?:([-+]?[0-9]{2,4}|(?![APap][Mm]\b)[A-Za-z]+)[ \t\n\r\f\v]*)?(?:\([A-Za-z0-9_]+\)[ \t\n\r\f\v]*)?$)");
  std::string input(text);
  if (auto match = strict.search(input)) {
    int month = month_number(std::string(match->group(2)));
    if (month == 0) return std::nullopt;
    return timegm_checked(std::stoll(std::string(match->group(3))), month, std::stoi(std::string(match->group(1))),
                          std::stoi(std::string(match->group(4))), std::stoi(std::string(match->group(5))),
                          std::stoi(std::string(match->group(6))));
  }
  std::size_t start = 0;
  while (start < input.size() && is_py_space(input[start])) ++start;
  input.erase(0, start);
  input = weekday.sub(input, "", 1);
  auto found = loose.search(input);
  if (!found) return std::nullopt;
  const text::Match& match = *found;
  auto group = [&](std::size_t index) { return std::string(match.group(index)); };

  std::string year_text = group(3);
  std::size_t significant = year_text.find_first_not_of('0');
  year_text = significant == std::string::npos ? "0" : year_text.substr(significant);
  if (year_text.size() > 5) return std::nullopt;  // beyond datetime.MAXYEAR
  long long year = std::stoll(year_text);
  if (year > 9999) return std::nullopt;
  int month = month_number(group(2));
  if (month == 0) {
    auto number = python_int(group(2));
    if (!number || *number < 1 || *number > 12) return std::nullopt;
    month = static_cast<int>(*number);
  }
  int day = std::stoi(group(1));
  int hour = match.matched(4) ? std::stoi(group(4)) : 0;
  int minute = match.matched(5) ? std::stoi(group(5)) : 0;
  int second = match.matched(6) ? std::stoi(group(6)) : 0;
  if (year < 1000) {
    // The century that puts a short year closest to the current one.
    std::time_t clock = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&clock, &local);
    long long current = local.tm_year + 1900;
    long long offset = current % 100;
    long long given = year;
    year = year + current - offset;
    offset -= given;
    if (std::llabs(offset) > 50) year += offset > 0 ? 100 : -100;
  }
  auto time = timegm_checked(year, month, day, hour, minute, second);
  if (!time) return std::nullopt;
  std::string zone = match.matched(7) ? group(7) : "UTC";
  for (char& c : zone) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (zone == "GMT" || zone == "UTC" || zone == "UT" || zone == "Z") return time;
  static const text::Regex offset_form(R"(^([-+])?([0-9][0-9]?):?([0-9][0-9])?$)");
  auto zone_match = offset_form.search(zone);
  if (!zone_match) return std::nullopt;
  double offset = 3600.0 * std::stoi(std::string(zone_match->group(2)));
  if (zone_match->matched(3)) offset += 60.0 * std::stoi(std::string(zone_match->group(3)));
  if (zone_match->group(1) == "-") offset = -offset;
  return *time - offset;
}

void CookieJar::extract(std::string_view request_url, const Headers& response_headers, std::int64_t now) {
  std::vector<std::string_view> lines = find_headers(response_headers, "Set-Cookie");
  if (lines.empty()) return;
  RequestFacts request = request_facts(request_url);
  std::vector<Cookie> accepted;
  for (std::string_view line : lines) {
    std::vector<Attribute> pairs = parse_set_cookie(line, now);
    if (pairs.empty()) continue;
    if (auto cookie = make_cookie(pairs, request, now, *this)) accepted.push_back(std::move(*cookie));
  }
  for (Cookie& cookie : accepted)
    if (set_ok(cookie, request)) set(std::move(cookie));
}

std::string CookieJar::header_for(std::string_view url, std::int64_t now) const {
  RequestFacts request = request_facts(url);
  std::vector<const Cookie*> matching;
  for (const DomainEntry& domain : domains_) {
    if (!domain_return_ok(domain.domain, request)) continue;
    for (const PathEntry& path : domain.paths) {
      if (!path_return_ok(path.path, request)) continue;
      for (const Cookie& cookie : path.cookies)
        if (return_ok(cookie, request, now)) matching.push_back(&cookie);
    }
  }
  std::stable_sort(matching.begin(), matching.end(),
                   [](const Cookie* a, const Cookie* b) { return a->path.size() > b->path.size(); });
  std::string header;
  for (const Cookie* cookie : matching) {
    if (!header.empty()) header += "; ";
    header += cookie->name;
    if (cookie->value) header += "=" + *cookie->value;
  }
  return header;
}

void CookieJar::PathEntry::reindex() {
  by_name.clear();
  for (std::size_t i = 0; i < cookies.size(); ++i) by_name.emplace(cookies[i].name, i);
}

void CookieJar::set(Cookie cookie) {
  auto [domain_place, new_domain] = by_domain_.try_emplace(cookie.domain, domains_.size());
  if (new_domain) domains_.push_back(DomainEntry{cookie.domain, {}, {}});
  DomainEntry& domain = domains_[domain_place->second];
  auto [path_place, new_path] = domain.by_path.try_emplace(cookie.path, domain.paths.size());
  if (new_path) domain.paths.push_back(PathEntry{cookie.path, {}, {}});
  PathEntry& path = domain.paths[path_place->second];
  auto [name_place, new_name] = path.by_name.try_emplace(cookie.name, path.cookies.size());
  if (new_name)
    path.cookies.push_back(std::move(cookie));
  else
    path.cookies[name_place->second] = std::move(cookie);
}

bool CookieJar::remove(std::string_view domain, std::string_view path, std::string_view name) {
  auto domain_place = by_domain_.find(std::string(domain));
  if (domain_place == by_domain_.end()) return false;
  DomainEntry& d = domains_[domain_place->second];
  auto path_place = d.by_path.find(std::string(path));
  if (path_place == d.by_path.end()) return false;
  PathEntry& p = d.paths[path_place->second];
  auto name_place = p.by_name.find(std::string(name));
  if (name_place == p.by_name.end()) return false;
  p.cookies.erase(p.cookies.begin() + static_cast<std::ptrdiff_t>(name_place->second));
  p.reindex();
  return true;
}

void CookieJar::clear_expired(std::int64_t now) {
  for (DomainEntry& d : domains_)
    for (PathEntry& p : d.paths)
      if (std::erase_if(p.cookies, [&](const Cookie& c) { return c.is_expired(now); }) > 0) p.reindex();
}

void CookieJar::clear() {
  domains_.clear();
  by_domain_.clear();
}


std::vector<Cookie> CookieJar::cookies() const {
  std::vector<Cookie> all;
  for (const DomainEntry& d : domains_)
    for (const PathEntry& p : d.paths) all.insert(all.end(), p.cookies.begin(), p.cookies.end());
  return all;
}

std::size_t CookieJar::size() const {
  std::size_t count = 0;
  for (const DomainEntry& d : domains_)
    for (const PathEntry& p : d.paths) count += p.cookies.size();
  return count;
}

CookieFileError::CookieFileError(const std::string& message, int error_number)
    : Error(message), error_number_(error_number) {}
CookieFileError::~CookieFileError() = default;

std::string format_cookie_file(const CookieJar& jar, bool keep_session, bool keep_expired, std::int64_t now) {
  std::string text =
      "# Netscape HTTP Cookie File\n"
      "# http://curl.haxx.se/rfc/cookie_spec.html\n"
      "# This is a generated file!  Do not edit.\n\n";
  for (const Cookie& cookie : jar.cookies()) {
    if (!keep_session && cookie.discard) continue;
    if (!keep_expired && cookie.is_expired(now)) continue;
    std::string domain = cookie.http_only ? "#HttpOnly_" + cookie.domain : cookie.domain;
    std::string name = cookie.value ? cookie.name : "";
    std::string value = cookie.value ? *cookie.value : cookie.name;
    text += latin1_to_utf8(domain) + "\t" + (cookie.domain.starts_with('.') ? "TRUE" : "FALSE") + "\t" +
            latin1_to_utf8(cookie.path) + "\t" + (cookie.secure ? "TRUE" : "FALSE") + "\t" +
            (cookie.expires ? std::to_string(*cookie.expires) : "") + "\t" + latin1_to_utf8(name) + "\t" +
            latin1_to_utf8(value) + "\n";
  }
  return text;
}

void parse_cookie_file(CookieJar& jar, std::string_view text, bool keep_session, bool keep_expired, std::int64_t now) {
  // Text-mode reading: "\r\n" and a lone "\r" end lines as "\n" does.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' || text[i] == '\r') {
      lines.push_back(text.substr(start, i - start));
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));

  auto format_error = [](std::string_view line) {
    return CookieFileError("invalid Netscape format cookies file: " + std::string(line), 0);
  };
  static const text::Regex magic("^#( Netscape)? HTTP Cookie File");
  if (lines.empty() || !valid_utf8(lines[0]) || !magic.search(lines[0]))
    throw CookieFileError("does not look like a Netscape format cookies file", 0);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!valid_utf8(line)) throw format_error(line);
    bool http_only = false;
    if (line.starts_with("#HttpOnly_")) {
      http_only = true;
      line.remove_prefix(10);
    }
    std::string_view stripped = strip(line);
    if (stripped.empty() || stripped.starts_with('#') || stripped.starts_with('$')) continue;
    std::vector<std::string> fields;
    std::size_t field_start = 0;
    while (true) {
      std::size_t tab = line.find('\t', field_start);
      fields.push_back(utf8_to_latin1(line.substr(field_start, tab == std::string_view::npos ? tab : tab - field_start)));
      if (tab == std::string_view::npos) break;
      field_start = tab + 1;
    }
    if (fields.size() != 7) throw format_error(line);
    Cookie cookie;
    cookie.domain = ascii_lowered(fields[0]);
    cookie.domain_specified = fields[1] == "TRUE";
    cookie.domain_initial_dot = fields[0].starts_with('.');
    if (cookie.domain_specified != cookie.domain_initial_dot) throw format_error(line);
    cookie.path = fields[2];
    cookie.secure = fields[3] == "TRUE";
    if (fields[4].empty()) {
      cookie.discard = true;
    } else {
      auto expires = python_float_to_int(fields[4]);
      if (!expires) throw format_error(line);
      cookie.expires = *expires;
    }
    if (fields[5].empty()) {
      cookie.name = fields[6];
    } else {
      cookie.name = fields[5];
      cookie.value = fields[6];
    }
    cookie.http_only = http_only;
    if (!keep_session && cookie.discard) continue;
    if (!keep_expired && cookie.is_expired(now)) continue;
    jar.set(std::move(cookie));
  }
}

void load_cookie_file(CookieJar& jar, const std::string& path, bool keep_session, bool keep_expired, std::int64_t now) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    int error = errno;
    throw CookieFileError(path + ": " + std::strerror(error), error);
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) throw CookieFileError(path + ": read failed", EIO);
  parse_cookie_file(jar, content.str(), keep_session, keep_expired, now);
}

namespace {

// Whether path is already what a save of text would leave there: a regular file of mode 0600, owned by this
// process's user, with one link, holding exactly text. Replacing such a file changes nothing but its inode,
// and the rename over it costs the file system a flush of the new file's data on every close of a client.
bool file_holds(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 07777) == 0600 &&
              info.st_uid == ::geteuid() && info.st_nlink == 1 &&
              static_cast<std::uint64_t>(info.st_size) == text.size();
  std::string held;
  if (same) {
    held.resize(text.size() + 1);  // one byte more, to see a file that grew meanwhile
    std::size_t got = 0;
    while (got < held.size()) {
      ssize_t n = ::read(fd, held.data() + got, held.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    same = got == text.size() && std::string_view(held.data(), got) == text;
  }
  ::close(fd);
  return same;
}

}  // namespace

void save_cookie_file(const CookieJar& jar, const std::string& path, bool keep_session, bool keep_expired,
                      std::int64_t now) {
  std::string text = format_cookie_file(jar, keep_session, keep_expired, now);
  if (file_holds(path, text)) return;
  std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string temporary = (folder / "cookies-XXXXXXXXXX.tmp").string();
  // mkstemps creates the file exclusively (never an existing one) with mode 0600.
  int fd = mkstemps(temporary.data(), 4);
  if (fd < 0) {
    int error = errno;
    throw CookieFileError(temporary + ": " + std::strerror(error), error);
  }
  int error = 0;
  for (std::size_t written = 0; written < text.size() && error == 0;) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    throw CookieFileError(path + ": " + std::strerror(error), error);
  }
}

}  // namespace pelmora::engine::http
