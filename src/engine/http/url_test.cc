#include "engine/http/url.h"

#include <gtest/gtest.h>

#include "engine/http/errors.h"
#include "engine/testing/python_oracle.h"

namespace pelmora::engine::http {
namespace {

TEST(HttpUrl, JoinMatchesPythonUrljoin) {
  const std::vector<std::string> bases = {"https://site.example/a/b/c?q=1#f", "https://site.example", "http://h/a/",
                                          "https://site.example/a;p?x"};
  const std::vector<std::string> references = {
      "", "/x", "x", "./x", "../x", "../../../../x", "x/../y/./z", "?q=2", "#frag", "//other.example/p",
      "http://other.example", "HTTPS://Site.Example/Up", "x;params", "..", ".", "g/", "a//b", "mailto:a@b",
      " /trimmed", "/with space?and=ü", "https:relative", "//[::1]:8080/x", "x?y#z", "../..", "/./a/../b/."};
  std::vector<std::string> input;
  std::vector<std::string> ours;
  for (const auto& base : bases) {
    for (const auto& reference : references) {
      input.push_back(base + "\t" + reference);
      ours.push_back(urljoin(base, reference));
    }
  }
  auto expected = engine::testing::python_lines(R"(
import sys, urllib.parse
for line in sys.stdin.read().split("\n")[:-1]:
    base, ref = line.split("\t")
    print(urllib.parse.urljoin(base, ref))
)",
                                                input);
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << input[i];
}

TEST(HttpUrl, SplitMatchesPythonUrlsplit) {
  const std::vector<std::string> urls = {"HTTPS://User:Pw@Site.Example:8443/p;x?q#f", "//host/p", "/p?q", "x:y",
                                         "http://[::1]:80/", "http://h:/", "  http://h/a\tb\n", "1http://x"};
  std::vector<std::string> ours;
  for (const auto& url : urls) {
    UrlParts parts = urlsplit(url);
    auto port = parts.port();
    ours.push_back(parts.scheme + "|" + parts.netloc + "|" + parts.path + "|" + parts.query + "|" + parts.fragment +
                   "|" + parts.hostname().value_or("None") + "|" + (port ? std::to_string(*port) : "None"));
  }
  std::vector<std::string> input;
  for (auto url : urls) {
    for (auto& c : url)
      if (c == '\t') c = '\x01';  // the line format needs no tabs and newlines; restored below
      else if (c == '\n') c = '\x02';
    input.push_back(url);
  }
  auto expected = engine::testing::python_lines(R"(
import sys, urllib.parse
for line in sys.stdin.read().split("\n")[:-1]:
    p = urllib.parse.urlsplit(line.replace("\x01", "\t").replace("\x02", "\n"))
    print("|".join([p.scheme, p.netloc, p.path, p.query, p.fragment, str(p.hostname), str(p.port)]))
)",
                                                input);
  EXPECT_EQ(ours, expected);
}

TEST(HttpUrl, RequoteEncodesWhatRequestsEncodes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://h/a b", "https://h/a%20b"},
      {"https://h/%7Euser/%41%2F", "https://h/~user/A%2F"},       // unreserved escapes decoded, others kept
      {"https://h/caf\xC3\xA9?q=\xC3\xBC", "https://h/caf%C3%A9?q=%C3%BC"},
      {"https://h/100%", "https://h/100%"},                       // a lone percent stays
      {"https://h/%zz%41", "https://h/%25zz%2541"},               // an invalid escape: every percent quoted
      {"https://h/!#$&'()*+,/:;=?@[]~", "https://h/!#$&'()*+,/:;=?@[]~"},
      {"https://h/\"<>\\^`{|}", "https://h/%22%3C%3E%5C%5E%60%7B%7C%7D"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(requote_uri(input), expected) << input;
}

TEST(HttpUrl, PrepareNormalisesAsRequestsDoes) {
  const std::pair<std::string, std::string> cases[] = {
      {"  HTTPS://Site.Example", "https://site.example/"},
      {"https://site.example:443/a/./b/../c", "https://site.example:443/a/c"},
      {"http://site.example:0080/x?", "http://site.example:80/x"},
      {"https://site.example/a b?c d#e f", "https://site.example/a%20b?c%20d#e%20f"},
      {"https://site.example/%7e%2f", "https://site.example/~%2F"},
      {"https://site.example/[x]", "https://site.example/%5Bx%5D"},
      {"https://u:p@site.example/", "https://u:p@site.example/"},
      {"mailto:someone@site.example", "mailto:someone@site.example"},  // refused later by the transfer
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(prepare_url(input), expected) << input;

  const std::pair<std::string, ErrorKind> failures[] = {
      {"site.example/page", ErrorKind::MissingSchema},
      {"https://", ErrorKind::InvalidUrl},
      {"https://site.example:99999/", ErrorKind::InvalidUrl},
      {"https://site.example:8a/", ErrorKind::InvalidUrl},
      {"https://.site.example/", ErrorKind::InvalidUrl},
      {"https://caf\xC3\xA9.example/", ErrorKind::InvalidUrl},
  };
  for (const auto& [input, kind] : failures) {
    try {
      prepare_url(input);
      ADD_FAILURE() << input;
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), kind) << input << ": " << error.what();
    }
  }
}

}  // namespace
}  // namespace pelmora::engine::http
