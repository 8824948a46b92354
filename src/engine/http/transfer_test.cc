#include "engine/http/transfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "engine/http/cookies.h"
#include "engine/http/curl_library.h"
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
  EXPECT_EQ(failure(request("https://site.example/garbage")), ErrorKind::ConnectError);  // not HTTP
  Request no_proxy = request("https://site.example/ok");
  no_proxy.proxy = "http://127.0.0.1:" + std::to_string(web.closed_port);
  EXPECT_EQ(failure(no_proxy), ErrorKind::ProxyError);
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

TEST_F(HttpTransfer, AStreamHandsOnChunksAndStopsWhenClosed) {
  Stream stream = connection.open(request("https://site.example/endless"));
  EXPECT_EQ(stream.head().status, 200);
  std::size_t received = 0;
  for (int i = 0; i < 50; ++i) {
    std::string chunk = stream.read(1000);
    ASSERT_FALSE(chunk.empty());
    EXPECT_LE(chunk.size(), 1000u);
    received += chunk.size();
  }
  EXPECT_EQ(stream.read(5000, true).size(), 5000u);
  EXPECT_FALSE(stream.ended());
  stream.close();
  EXPECT_TRUE(stream.ended());
  EXPECT_EQ(stream.read(10), "");
  // The connection went with the stream; the Connection goes on.
  EXPECT_EQ(connection.perform(request("https://site.example/ok")).body, "hello");
  EXPECT_GE(received, 50u);
}

TEST_F(HttpTransfer, StreamsOfOneConnectionReadSideBySide) {
  Stream first = connection.open(request("https://site.example/endless"));
  Stream second = connection.open(request("https://site.example/size/100000"));
  EXPECT_EQ(first.read(100, true), std::string(100, 'e'));
  EXPECT_EQ(second.read_all(), std::string(100000, 'x'));
  EXPECT_TRUE(second.ended());
  EXPECT_EQ(first.read(100, true), std::string(100, 'e'));
}

TEST_F(HttpTransfer, TheDeadlineBoundsTheWholeExchange) {
  Request hang = request("https://site.example/hang");
  hang.deadline = 0.3;
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure(hang), ErrorKind::ReadTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  Request endless = request("https://site.example/endless");
  endless.deadline = 0.3;
  Stream stream = connection.open(endless);
  try {
    while (!stream.read(1 << 16).empty()) {
    }
    FAIL() << "no error";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::ReadTimeout);
    EXPECT_NE(std::string(error.what()).find("deadline"), std::string::npos);
  }
  EXPECT_TRUE(stream.ended());

  for (double no_limit : {1e300, HUGE_VAL}) {
    Request r = request("https://site.example/ok");
    r.connect_timeout = r.read_timeout = r.deadline = no_limit;
    EXPECT_EQ(connection.perform(r).body, "hello");
  }
}

TEST_F(HttpTransfer, GzipBodiesAreDecodedAndTheLimitsCountDecodedBytes) {
  Response whole = connection.perform(request("https://site.example/gzip"));
  EXPECT_EQ(whole.body, std::string(100000, 'z'));
  EXPECT_EQ(find_header(whole.headers, "Content-Encoding"), "gzip");

  Request limited = request("https://site.example/gzip");
  limited.body_limit = 50000;
  Stream stream = connection.open(limited);
  EXPECT_EQ(stream.read_all().size(), 50000u);
  EXPECT_TRUE(stream.too_large());

  Request probe = request("https://site.example/gzip");
  probe.max_bytes = 10;
  Response start = connection.perform(probe);
  EXPECT_EQ(start.body, std::string(10, 'z'));
  EXPECT_TRUE(start.truncated);
}

TEST(HttpLibrary, GlobalInitRunsWhetherOrNotTheLibraryIsThreadSafe) {
  static int calls = 0;
  auto init = [](long) {
    ++calls;
    return CURLE_OK;
  };
  curl_version_info_data safe{}, unsafe{};
  safe.features = CURL_VERSION_THREADSAFE;
  EXPECT_EQ(global_init(init, &safe), CURLE_OK);
  EXPECT_EQ(global_init(init, &unsafe), CURLE_OK);
  EXPECT_EQ(global_init(init, nullptr), CURLE_OK);
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace pelmora::engine::http
