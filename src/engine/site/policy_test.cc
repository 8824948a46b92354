#include "engine/site/policy.h"

#include <gtest/gtest.h>

#include <set>

namespace pelmora::engine::site {
namespace {

const SiteRules& rules() {
  static const SiteRules site("https://vod.example/", "https://tv.example/");
  return site;
}

struct LinkCase {
  const char* link;
  const char* base;  // null: the catalogue home
  const char* expected;  // the address, or one of the refusal texts
};

TEST(SitePolicy, SiteUrlFollowsTheLinkRule) {
  const LinkCase cases[] = {
      {"  /filmes/abc.html \n", nullptr, "https://vod.example/filmes/abc.html"},
      {"", nullptr, kUnsupportedLink},
      {" \t ", nullptr, kUnsupportedLink},
      {"#top", nullptr, kUnsupportedLink},
      {"   #top", nullptr, kUnsupportedLink},
      {"javascript:void(0)", nullptr, kUnsupportedLink},
      {"data:text/html,x", nullptr, kUnsupportedLink},
      {"Javascript:void(0)", nullptr, kUnsupportedAddress},
      {"JAVASCRIPT:void(0)", nullptr, kUnsupportedAddress},
      {"mailto:a@vod.example", nullptr, kUnsupportedAddress},
      {"ftp://vod.example/x", nullptr, kUnsupportedAddress},
      {"https://other.example/x", nullptr, kUnsupportedAddress},
      {"https:///x", nullptr, kUnsupportedAddress},
      {"https://evil@vod.example/", nullptr, kUnsupportedAddress},
      {"https://user:@vod.example/", nullptr, kUnsupportedAddress},
      {"https://:secret@vod.example/", nullptr, kUnsupportedAddress},
      {"https://vod.example@other.example/", nullptr, kUnsupportedAddress},
      {"https://@vod.example/", nullptr, "https://@vod.example/"},
      {"https://VOD.Example:8443/X?A=B", nullptr, "https://VOD.Example:8443/X?A=B"},
      {"HTTPS://www.vod.example/x", nullptr, "HTTPS://www.vod.example/x"},
      {"//tv.example/ch", nullptr, "https://tv.example/ch"},
      {"http://www.tv.example/", nullptr, "http://www.tv.example/"},
      {"/x#frag", nullptr, "https://vod.example/x"},
      {"/x#", nullptr, "https://vod.example/x"},
      {"/x#a\tb", nullptr, "https://vod.example/x"},
      {"/a\tb", nullptr, kUnsupportedAddress},
      {"/a\nb", nullptr, kUnsupportedAddress},
      {"/a\x7f" "b", nullptr, "https://vod.example/a\x7f" "b"},
      {"/browse-adultos/1", nullptr, kAdultContent},
      {"/xvideos", nullptr, kAdultContent},
      {"/filme-%2B18", nullptr, kAdultContent},
      {"/conteudo%20adulto/", nullptr, kAdultContent},
      {"/adulto/", nullptr, "https://vod.example/adulto/"},
      {"/a|verifypeer=false", nullptr, "https://vod.example/a%7Cverifypeer=false"},
      {"https://[::1]/x", nullptr, kUnsupportedAddress},
      {"https://[vod.example/x", nullptr, kUnsupportedAddress},
      {"https://vod.example]/x", nullptr, kUnsupportedAddress},
      {"?page=2", "https://vod.example/cat/x.html?page=1", "https://vod.example/cat/x.html?page=2"},
      {"../up", "https://vod.example/a/b/c", "https://vod.example/a/up"},
      {"next", "https://tv.example", "https://tv.example/next"},
      {"", "https://vod.example/a", kUnsupportedLink},
      {"/x", "", kUnsupportedAddress},
  };
  for (const LinkCase& c : cases) {
    std::string base = c.base ? c.base : rules().vod_home();
    std::string got;
    try {
      got = rules().site_url(c.link, base);
    } catch (const LinkRefused& refused) {
      got = refused.what();
    }
    EXPECT_EQ(got, c.expected) << "link: " << c.link << " base: " << base;
  }
}

TEST(SitePolicy, HostnamesGiveTheHostAndItsTwin) {
  using Pair = std::array<std::string, 2>;
  EXPECT_EQ(hostnames("https://User:Pw@WWW.Vod.Example:8080/x"), (Pair{"www.vod.example", "vod.example"}));
  EXPECT_EQ(hostnames("https://vod.example/"), (Pair{"vod.example", "www.vod.example"}));
  EXPECT_EQ(hostnames("https://www.www.vod.example/"), (Pair{"www.www.vod.example", "www.vod.example"}));
  EXPECT_EQ(hostnames("https://www./"), (Pair{"www.", ""}));
  EXPECT_EQ(hostnames("https://[::1]:80/"), (Pair{"::1", "www.::1"}));
  EXPECT_EQ(hostnames("//Ação.example"), (Pair{"ação.example", "www.ação.example"}));
  for (const char* no_host : {"vod.example", "/path", "mailto:a@b", "https://", "https://user@/", "https://:80/",
                              "https://[::1/"}) {
    EXPECT_THROW(hostnames(no_host), InvalidArgument) << no_host;
  }
}

TEST(SitePolicy, HostSets) {
  std::set<std::string> site(rules().site_hosts().begin(), rules().site_hosts().end());
  EXPECT_EQ(site, (std::set<std::string>{"vod.example", "www.vod.example", "tv.example", "www.tv.example"}));
  EXPECT_EQ(rules().site_hosts().size(), 4U);
  std::set<std::string> tv(rules().tv_hosts().begin(), rules().tv_hosts().end());
  EXPECT_EQ(tv, (std::set<std::string>{"tv.example", "www.tv.example"}));
  SiteRules one_host("https://vod.example/", "https://www.vod.example/");
  EXPECT_EQ(one_host.site_hosts().size(), 2U);
  EXPECT_THROW(SiteRules("https://vod.example/", "tv.example"), InvalidArgument);
}

TEST(SitePolicy, IsAdult) {
  for (const char* adult : {"EROTICOS", "Adultos", "Conteúdo   Adulto", "Filme 18+", "+18 anos", "/conteudo%20adulto/",
                            "x-%2B18", "Sexy Hot", "PORNOGRAFIA"}) {
    EXPECT_TRUE(is_adult(adult)) << adult;
  }
  for (const char* plain : {"None", "", "Drama", "Filme adulto", "adultos e crianças", "18 anos", "%ZZ"}) {
    EXPECT_FALSE(is_adult(plain)) << plain;
  }
}

}  // namespace
}  // namespace pelmora::engine::site
