#include "engine/site/presentation.h"

#include <gtest/gtest.h>

#include "engine/site/policy.h"

namespace pelmora::engine::site {
namespace {

TEST(SitePresentation, ArtworkAddressCarriesTheKodiSuffix) {
  const std::string agent =
      "Mozilla%2F5.0+%28Windows+NT+10.0%3B+Win64%3B+x64%29+AppleWebKit%2F537.36+%28KHTML%2C+like+Gecko%29+"
      "Chrome%2F142.0.0.0+Safari%2F537.36";
  EXPECT_EQ(artwork_address("https://vod.example/i.jpg", "https://vod.example/p?a=1 b", {{"verifypeer", "true"}}, ""),
            "https://vod.example/i.jpg|Accept-Encoding=identity&User-Agent=" + agent +
                "&Referer=https%3A%2F%2Fvod.example%2Fp%3Fa%3D1+b&verifypeer=true");
  EXPECT_EQ(artwork_address("x", "", {{"verifypeer", "false"}}, "a=1; b=\xc3\xa9"),
            "x|Accept-Encoding=identity&User-Agent=" + agent + "&Referer=&verifypeer=false&Cookie=a%3D1%3B+b%3D%C3%A9");
  EXPECT_EQ(artwork_target("https://vod.example/i.jpg|Referer=x|y"), "https://vod.example/i.jpg");
  EXPECT_EQ(artwork_target("plain"), "plain");
}

TEST(SitePresentation, ItemIdentifierIsTheDigestPrefix) {
  // hashlib.sha256(b'{"action": null, "params": {}, "target": "x"}').hexdigest()[:16]
  EXPECT_EQ(item_identifier(R"({"action": null, "params": {}, "target": "x"})"), "fdb99a579d7388a6");
  EXPECT_EQ(item_identifier("").size(), 16U);
}

TEST(SitePresentation, CookiesOnlyForHttpsOnTheSiteHosts) {
  SiteRules rules("https://vod.example/", "https://tv.example/");
  EXPECT_TRUE(rules.carries_site_cookies("https://vod.example/i.jpg"));
  EXPECT_TRUE(rules.carries_site_cookies("HTTPS://WWW.TV.example:443/i.jpg"));
  for (const char* other : {"http://vod.example/i.jpg", "https://cdn.example/i.jpg", "https://vod.example.cdn.example/",
                            "/i.jpg", "https://user@cdn.example/", "https://[vod.example/"}) {
    EXPECT_FALSE(rules.carries_site_cookies(other)) << other;
  }
}

}  // namespace
}  // namespace pelmora::engine::site
