#include "engine/http/environment.h"

#include <gtest/gtest.h>

namespace pelmora::engine::http {
namespace {

using Variables = std::vector<std::pair<std::string, std::string>>;

TEST(HttpEnvironment, ProxyForFollowsRequestsRules) {
  const std::string p = "http://proxy.test:3128";
  struct Case {
    Variables variables;
    std::string url;
    std::string proxy;
  };
  const Case cases[] = {
      {{{"HTTPS_PROXY", "proxy.test:3128"}}, "https://a.example/", p},  // scheme added
      {{{"HTTPS_PROXY", p}}, "http://a.example/", ""},
      {{{"HTTP_PROXY", p}}, "http://a.example/", p},
      {{{"HTTPS_PROXY", "http://upper:1"}, {"https_proxy", "http://lower:2"}}, "https://a.example/", "http://lower:2"},
      {{{"https_proxy", "http://lower:2"}, {"HTTPS_PROXY", "http://upper:1"}}, "https://a.example/", "http://lower:2"},
      {{{"ALL_PROXY", p}}, "https://a.example/", p},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "site.example"}}, "https://www.site.example/", ""},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "site.example"}}, "https://other.example/", p},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "ample"}}, "https://example/", ""},  // a plain suffix, as requests
      {{{"HTTPS_PROXY", p}, {"no_proxy", " a.test , b.example "}}, "https://b.example/", ""},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "*"}}, "https://any.example/", ""},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "a.example:8443"}}, "https://a.example:8443/", ""},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "a.example:8443"}}, "https://a.example/", p},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", ""},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.1.2.3/", p},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", "127.0.0.1"}}, "https://127.0.0.1:8080/", ""},
      {{{"HTTPS_PROXY", p}, {"NO_PROXY", ".Site.Example"}}, "https://WWW.site.example/", ""},  // urllib's rule
      {{{"HTTP_PROXY", p}, {"REQUEST_METHOD", "GET"}}, "http://a.example/", ""},  // CGI: upper case ignored
      {{{"http_proxy", p}, {"REQUEST_METHOD", "GET"}}, "http://a.example/", p},
      {{{"HTTPS_PROXY", ""}}, "https://a.example/", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(proxy_for(c.url, Environment::from_variables(c.variables)), c.proxy) << c.url << " " << c.variables[0].first;
}

TEST(HttpEnvironment, CaBundleComesFromRequestsThenCurlVariable) {
  EXPECT_EQ(Environment::from_variables({{"CURL_CA_BUNDLE", "/c"}, {"REQUESTS_CA_BUNDLE", "/r"}}).ca_bundle, "/r");
  EXPECT_EQ(Environment::from_variables({{"REQUESTS_CA_BUNDLE", ""}, {"CURL_CA_BUNDLE", "/c"}}).ca_bundle, "/c");
  EXPECT_EQ(Environment::from_variables({}).ca_bundle, "");
}

}  // namespace
}  // namespace pelmora::engine::http
