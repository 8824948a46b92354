#include "engine/http/transfer.h"

#include <gtest/gtest.h>

#include "engine/http/cookies.h"
#include "engine/http/fake_web_test.h"

namespace pelmora::engine::http {
namespace {

class HttpTransfer : public ::testing::Test {
 protected:
  const testing::FakeWebProcess& web = testing::FakeWebProcess::shared();
  Connection connection;

  Request request(const std::string& url) {
    Request r;
    r.url = url;
    r.proxy = web.proxy;
    r.ca_bundle = web.ca_bundle;
    r.connect_timeout = 5;
    r.read_timeout = 5;
    return r;
  }
  ErrorKind failure(const Request& r) {
    try {
      connection.perform(r);
    } catch (const HttpError& error) {
      return error.kind();
    }
    ADD_FAILURE() << "no error for " << r.url;
    return ErrorKind::Other;
  }
  // The fake's request log, as JSON text.
  std::string log() { return connection.perform(request("http://control.example/log")).body; }
};

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST_F(HttpTransfer, ReturnsStatusReasonHeadersAndBodyOverHttpsAndHttp) {
  for (std::string scheme : {"https", "http"}) {
    Response response = connection.perform(request(scheme + "://site.example/ok"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.reason, "OK");
    EXPECT_EQ(response.url, scheme + "://site.example/ok");
    EXPECT_EQ(response.body, "hello");
    EXPECT_EQ(find_headers(response.headers, "x-test"), (std::vector<std::string_view>{"one", "two"}));
    EXPECT_EQ(find_header(response.headers, "content-type"), "text/plain");
    EXPECT_FALSE(response.truncated);
  }
}

TEST_F(HttpTransfer, ErrorStatusesAreResponsesAndRedirectsAreNotFollowed) {
  Response missing = connection.perform(request("https://site.example/status/404"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "status body");
  Response redirect = connection.perform(request("https://site.example/redirect"));
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(find_header(redirect.headers, "Location"), "/ok");
  EXPECT_EQ(redirect.url, "https://site.example/redirect");
}

TEST_F(HttpTransfer, SendsTheGivenHeadersWithIdentityEncodingOnly) {
  Request r = request("https://site.example/echo");
  r.headers = {{"User-Agent", "pelmora-test"}, {"Referer", "https://site.example/"}, {"X-Empty", ""}};
  std::string echoed = connection.perform(r).body;
  EXPECT_NE(echoed.find(R"(["User-Agent", "pelmora-test"])"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find(R"(["Accept-Encoding", "identity"])"), std::string::npos) << echoed;
  EXPECT_NE(echoed.find(R"(["X-Empty", ""])"), std::string::npos) << echoed;
  EXPECT_EQ(echoed.find("Accept\""), std::string::npos) << "libcurl's default Accept leaked: " << echoed;

  r.headers = {{"Accept-Encoding", "gzip"}};
  EXPECT_EQ(occurrences(connection.perform(r).body, "Accept-Encoding"), 1u);
}

TEST_F(HttpTransfer, BodyLimitPassesAtTheLimitAndFailsOneByteOver) {
  Request r = request("https://site.example/size/1000");
  r.body_limit = 1000;
  EXPECT_EQ(connection.perform(r).body.size(), 1000u);
  r.url = "https://site.example/size/1001";
  try {
    connection.perform(r);
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::TooLarge);
    ASSERT_TRUE(error.head());
    EXPECT_EQ(error.head()->status, 200);
    EXPECT_LE(error.head()->body.size(), 1000u);
  }
}

TEST_F(HttpTransfer, MaxBytesKeepsTheFirstBytesQuietly) {
  Request r = request("https://site.example/size/100000");
  r.max_bytes = 4096;
  Response response = connection.perform(r);
  EXPECT_EQ(response.body, std::string(4096, 'x'));
  EXPECT_TRUE(response.truncated);
  r.url = "https://site.example/size/10";
  response = connection.perform(r);
  EXPECT_EQ(response.body.size(), 10u);
  EXPECT_FALSE(response.truncated);
}

TEST_F(HttpTransfer, FailuresHaveTheirKinds) {
  Request hang = request("https://site.example/hang");
  hang.read_timeout = 1;
  EXPECT_EQ(failure(hang), ErrorKind::ReadTimeout);

  EXPECT_EQ(failure(request("https://untrusted.example/ok")), ErrorKind::SslError);
  Request wrong_ca = request("https://site.example/ok");
  wrong_ca.ca_bundle = "/etc/ssl/certs/ca-certificates.crt";  // the system store does not know the test CA
  EXPECT_EQ(failure(wrong_ca), ErrorKind::SslError);

  Request closed = request("http://127.0.0.1:" + std::to_string(web.closed_port) + "/");
  closed.proxy.clear();
  EXPECT_EQ(failure(closed), ErrorKind::ConnectError);
  EXPECT_EQ(failure(request("https://closed.example/")), ErrorKind::ProxyError);  // the proxy's 502

  EXPECT_EQ(failure(request("https://site.example/short")), ErrorKind::Other);  // body cut short
  EXPECT_EQ(failure(request("ftp://site.example/")), ErrorKind::InvalidSchema);
  Request bad_header = request("https://site.example/ok");
  bad_header.headers = {{"X-Test", "a\r\nInjected: yes"}};
  EXPECT_EQ(failure(bad_header), ErrorKind::InvalidHeader);
}

TEST_F(HttpTransfer, VerificationIsPerRequest) {
  Request r = request("https://untrusted.example/ok");
  r.verify = false;
  EXPECT_EQ(connection.perform(r).body, "hello");
  r.verify = true;  // the unverified connection must not be reused for a verifying request
  EXPECT_EQ(failure(r), ErrorKind::SslError);
}

TEST_F(HttpTransfer, PostSendsTheBody) {
  Request r = request("https://site.example/echo");
  r.method = "POST";
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = "a=1&b=2";
  EXPECT_EQ(connection.perform(r).status, 200);
  std::string logged = log();
  EXPECT_NE(logged.find(R"("method": "POST", "path": "/echo")"), std::string::npos);
  EXPECT_NE(logged.find(R"("body": "a=1&b=2")"), std::string::npos);
}

TEST_F(HttpTransfer, ReusesTheTunnelAcrossRequests) {
  Connection fresh;
  Request r = request("https://reuse.example/any");
  for (int i = 0; i < 20; ++i) EXPECT_EQ(fresh.perform(r).status, 404);  // no route there: a quick answer
  EXPECT_EQ(occurrences(log(), R"("path": "reuse.example:443")"), 1u);
}

TEST_F(HttpTransfer, CookiesMakeTheRoundTrip) {
  Response set = connection.perform(request("https://site.example/cookies/set"));
  CookieJar jar;
  std::int64_t now = 1'800'000'000;
  jar.extract(set.url, set.headers, now);
  EXPECT_EQ(jar.size(), 3u);
  std::string header = jar.header_for("https://site.example/cookies/x", now);
  // lang takes its default path from the request (/cookies); longer paths come first.
  EXPECT_EQ(header, "secret=1; lang=pt; session=abc");
  EXPECT_EQ(jar.header_for("http://site.example/", now), "session=abc");
  Request echo = request("https://site.example/echo");
  echo.headers = {{"Cookie", header}};
  EXPECT_NE(connection.perform(echo).body.find(R"(["Cookie", "secret=1; lang=pt; session=abc"])"), std::string::npos);
}

}  // namespace
}  // namespace pelmora::engine::http
