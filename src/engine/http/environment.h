// What requests (with trust_env) takes from the process environment: proxies, the proxy exceptions and
// the CA bundle. A snapshot, taken where nothing changes the environment meanwhile (with the GIL held).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::engine::http {

struct Environment {
  std::map<std::string, std::string> proxies;  // urllib's getproxies(): "http", "https", "all", "no", ...
  std::string no_proxy;                        // no_proxy, else NO_PROXY
  std::string ca_bundle;                       // REQUESTS_CA_BUNDLE, else CURL_CA_BUNDLE; empty: none

  // From variables in the order the environment lists them.
  static Environment from_variables(const std::vector<std::pair<std::string, std::string>>& variables);
  static Environment from_process();
};

// The proxy requests would use for `url` ("" for a direct connection), "http://" added when the proxy
// address has no scheme; NO_PROXY and no_proxy are honoured as requests and urllib do.
std::string proxy_for(std::string_view url, const Environment& environment);

}  // namespace pelmora::engine::http
