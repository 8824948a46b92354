#include "engine/http/redirect.h"

#include <gtest/gtest.h>

#include "engine/http/errors.h"

namespace pelmora::engine::http {
namespace {

TEST(HttpRedirect, LocationOnlyForRedirectStatusesWithALocation) {
  struct Case {
    int status;
    Headers headers;
    std::optional<std::string> location;
  };
  const Case cases[] = {
      {302, {{"location", "/next"}}, "/next"},
      {301, {{"Location", "https://b.example/"}}, "https://b.example/"},
      {307, {{"Location", ""}}, std::nullopt},  // an empty Location leads nowhere
      {308, {}, std::nullopt},
      {300, {{"Location", "/next"}}, std::nullopt},
      {304, {{"Location", "/next"}}, std::nullopt},
      {200, {{"Location", "/next"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    Response head;
    head.status = c.status;
    head.headers = c.headers;
    EXPECT_EQ(redirect_location(head), c.location) << c.status;
  }
}

TEST(HttpRedirect, TargetsAreResolvedRequotedAndNormalised) {
  struct Case {
    const char* current;
    const char* location;
    const char* target;
  };
  const Case cases[] = {
      {"https://a.example/x/y", "/z", "https://a.example/z"},
      {"https://a.example/x/y", "z w", "https://a.example/x/z%20w"},
      {"http://a.example/", "//b.example/p", "http://b.example/p"},
      {"https://a.example/", "HTTPS://B.Example:8443/Path", "https://b.example:8443/Path"},
      {"https://a.example/", "https://User:Pw@B.EXAMPLE/", "https://User:Pw@b.example/"},
      {"https://a.example/", "https://b.example/é", "https://b.example/%C3%A9"},
      // What the splitter drops (tabs and line breaks) no longer shifts the host that is lower-cased.
      {"\t//\tA\tB.Example/p", "", "//ab.example/p"},
  };
  for (const Case& c : cases) {
    RedirectChain chain(c.current);
    EXPECT_EQ(chain.target(c.current, c.location), c.target) << c.location;
  }
}

TEST(HttpRedirect, TheFirstFragmentTravelsUntilALocationBringsItsOwn) {
  RedirectChain chain("https://a.example/start#first");
  EXPECT_EQ(chain.target("https://a.example/start#first", "/two"), "https://a.example/two#first");
  EXPECT_EQ(chain.target("https://a.example/two#first", "https://b.example/three#own"), "https://b.example/three#own");
  EXPECT_EQ(chain.target("https://b.example/three#own", "/four"), "https://b.example/four#own");
  RedirectChain plain("https://a.example/");
  EXPECT_EQ(plain.target("https://a.example/", "/two"), "https://a.example/two");
}

TEST(HttpRedirect, FollowRebuildsTheRequestAsRequestsDoes) {
  struct Case {
    long status;
    const char* method;
    const char* next_method;
    bool keeps_body;
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {301, "PUT", "PUT", false},  {302, "POST", "GET", false},
      {303, "PUT", "GET", false},  {303, "HEAD", "HEAD", false}, {307, "POST", "POST", true},
      {308, "POST", "POST", true},
  };
  for (const Case& c : cases) {
    Request request;
    request.method = c.method;
    request.url = "https://a.example/form";
    request.body = "a=1";
    request.headers = {{"Content-Type", "x"}, {"Content-Length", "3"}, {"Cookie", "mine=1"},
                       {"Authorization", "Bearer t"}, {"X-Kept", "k"}};
    RedirectChain chain(request.url);
    chain.follow(request, c.status, "/done");
    EXPECT_EQ(request.url, "https://a.example/done");
    EXPECT_EQ(request.method, c.next_method) << c.status;
    EXPECT_EQ(request.body.empty(), !c.keeps_body) << c.status;
    EXPECT_EQ(find_header(request.headers, "Content-Type").has_value(), c.keeps_body) << c.status;
    EXPECT_FALSE(find_header(request.headers, "Cookie"));  // the jar's cookies for the new address replace it
    EXPECT_EQ(find_header(request.headers, "Authorization"), "Bearer t");
    EXPECT_EQ(find_header(request.headers, "X-Kept"), "k");
  }
}

TEST(HttpRedirect, AuthorizationStaysWithinTheOrigin) {
  struct Case {
    const char* from;
    const char* to;
    bool leaves;
  };
  const Case cases[] = {
      {"https://a.example/", "https://a.example/x", false},
      {"https://a.example/", "https://A.EXAMPLE/x", false},
      {"http://a.example/", "https://a.example/", false},  // the upgrade to https on standard ports
      {"http://a.example:80/", "https://a.example:443/", false},
      {"https://a.example/", "https://a.example:443/", false},
      {"https://a.example/", "http://a.example/", true},
      {"https://a.example/", "https://a.example:8443/", true},
      {"http://a.example:8080/", "https://a.example/", true},
      {"https://a.example/", "https://b.example/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(leaves_origin(c.from, c.to), c.leaves) << c.from << " -> " << c.to;
  Request request;
  request.url = "https://a.example/";
  request.headers = {{"Authorization", "Bearer t"}};
  RedirectChain chain(request.url);
  chain.follow(request, 302, "https://b.example/");
  EXPECT_FALSE(find_header(request.headers, "Authorization"));
}

TEST(HttpRedirect, AnAddressThatCannotBeSplitIsAnInvalidUrl) {
  RedirectChain chain("https://a.example/");
  try {
    chain.target("https://a.example/", "http://[broken/");
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::InvalidUrl);
  }
}

}  // namespace
}  // namespace pelmora::engine::http
