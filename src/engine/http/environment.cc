#include "engine/http/environment.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>

#include "engine/http/ascii.h"
#include "engine/http/errors.h"
#include "engine/http/url.h"

extern char** environ;

namespace pelmora::engine::http {
namespace {

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    std::size_t comma = text.find(',');
    items.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

std::optional<std::uint32_t> ipv4(const std::string& text) {
  in_addr address{};
  if (inet_aton(text.c_str(), &address) == 0) return std::nullopt;
  return ntohl(address.s_addr);
}

// requests.utils.is_valid_cidr and address_in_network.
bool in_network(const std::string& host, const std::string& network, bool& is_cidr) {
  is_cidr = false;
  if (std::count(network.begin(), network.end(), '/') != 1) return false;
  std::size_t slash = network.find('/');
  std::string bits = network.substr(slash + 1);
  if (bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int mask_bits = std::stoi(bits);
  auto base = ipv4(network.substr(0, slash));
  if (mask_bits < 1 || mask_bits > 32 || !base) return false;
  is_cidr = true;
  std::uint32_t mask = mask_bits == 32 ? 0xffffffffu : ~(0xffffffffu >> mask_bits);
  auto address = ipv4(host);
  return address && (*address & mask) == (*base & mask);
}

// urllib.request.proxy_bypass_environment.
bool bypassed_by_urllib(const std::string& hostname, const Environment& environment) {
  auto no = environment.proxies.find("no");
  if (no == environment.proxies.end()) return false;
  if (no->second == "*") return true;
  std::string host = ascii_lowered(hostname);
  std::string host_only = host;
  if (std::size_t colon = host.rfind(':'); colon != std::string::npos &&
      std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(), [](char c) { return c >= '0' && c <= '9'; }))
    host_only = host.substr(0, colon);
  for (std::string name : split_commas(no->second)) {
    std::size_t first = name.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) continue;
    name = name.substr(first, name.find_last_not_of(" \t\n\r\f\v") - first + 1);
    name = ascii_lowered(name.substr(std::min(name.find_first_not_of('.'), name.size())));
    if (host_only == name || host == name) return true;
    name = "." + name;
    if (host_only.ends_with(name) || host.ends_with(name)) return true;
  }
  return false;
}

// requests.utils.should_bypass_proxies.
bool bypasses_proxies(std::string_view url, const Environment& environment) {
  UrlParts parts = urlsplit(url);
  std::optional<std::string> hostname = parts.hostname();
  if (!hostname) return true;
  if (!environment.no_proxy.empty()) {
    std::string compact;
    for (char c : environment.no_proxy)
      if (c != ' ') compact += c;
    std::vector<std::string> entries;
    for (auto& entry : split_commas(compact))
      if (!entry.empty()) entries.push_back(entry);
    if (ipv4(*hostname)) {
      for (const auto& entry : entries) {
        bool is_cidr = false;
        if (in_network(*hostname, entry, is_cidr)) return true;
        if (!is_cidr && *hostname == entry) return true;
      }
    } else {
      std::string host_with_port = *hostname;
      try {
        if (auto port = parts.port(); port && *port != 0) host_with_port += ":" + std::to_string(*port);
      } catch (const HttpError&) {
      }
      for (const auto& entry : entries)
        if (hostname->ends_with(entry) || host_with_port.ends_with(entry)) return true;
    }
  }
  return bypassed_by_urllib(*hostname, environment);
}

}  // namespace

Environment Environment::from_variables(const std::vector<std::pair<std::string, std::string>>& variables) {
  Environment environment;
  auto& proxies = environment.proxies;
  bool cgi = false;
  for (const auto& [name, value] : variables) {
    if (name == "REQUEST_METHOD") cgi = true;
    std::string lc = ascii_lowered(name);
    if (!value.empty() && lc.size() >= 6 && lc.ends_with("_proxy")) proxies[lc.substr(0, lc.size() - 6)] = value;
  }
  // A CGI request may set HTTP_PROXY through its "Proxy" header; only the lower-case form counts then.
  if (cgi) proxies.erase("http");
  for (const auto& [name, value] : variables) {
    if (!name.ends_with("_proxy")) continue;
    std::string key = ascii_lowered(name.substr(0, name.size() - 6));
    if (value.empty())
      proxies.erase(key);
    else
      proxies[key] = value;
  }
  auto lookup = [&](std::string_view wanted) -> std::string {
    for (const auto& [name, value] : variables)
      if (name == wanted) return value;
    return {};
  };
  environment.no_proxy = lookup("no_proxy");
  if (environment.no_proxy.empty()) environment.no_proxy = lookup("NO_PROXY");
  environment.ca_bundle = lookup("REQUESTS_CA_BUNDLE");
  if (environment.ca_bundle.empty()) environment.ca_bundle = lookup("CURL_CA_BUNDLE");
  return environment;
}

Environment Environment::from_process() {
  std::vector<std::pair<std::string, std::string>> variables;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text = *entry;
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    variables.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  return from_variables(variables);
}

std::string proxy_for(std::string_view url, const Environment& environment) {
  if (bypasses_proxies(url, environment)) return {};
  std::string scheme = urlsplit(url).scheme;
  auto found = environment.proxies.find(scheme);
  if (found == environment.proxies.end()) found = environment.proxies.find("all");
  if (found == environment.proxies.end()) return {};
  const std::string& proxy = found->second;
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

}  // namespace pelmora::engine::http
