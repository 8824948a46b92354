#include "engine/site/addresses.h"

#include <gtest/gtest.h>

namespace pelmora::engine::site {
namespace {

TEST(SiteAddresses, MediaPathIsTheSuffixInAnyCase) {
  for (const char* path : {"/a.mp4", "/a.M3U8", "/x/y.Mpd", "/b.mkv", "/c.WEBM", "/d.m4v", "/e.mov", "/f.avi", "/g.tS",
                           ".ts"}) {
    EXPECT_TRUE(media_path(path)) << path;
  }
  for (const char* path : {"", "/", "/watch.php", "/a.mp4/", "/a.mp", "/ts", "/a.mp4x", "/a.m3u"}) {
    EXPECT_FALSE(media_path(path)) << path;
  }
}

TEST(SiteAddresses, KindByHostThenPath) {
  const SiteRules rules("https://vod.example/", "https://tv.example/");
  struct Case {
    const char* host;
    const char* path;
    AddressKind kind;
  } cases[] = {
      {"other.example", "/browse-x.html", AddressKind::kForeign},
      {"", "/a.html", AddressKind::kForeign},
      {"VOD.example", "/a.html", AddressKind::kForeign},  // the splitter gives host names in lower case
      {"vod.example", "/player3/server.php", AddressKind::kPlayer},
      {"www.tv.example", "/player3/ch.php", AddressKind::kPlayer},
      {"vod.example", "/player3/server.php/", AddressKind::kTitlePage},
      {"vod.example", "/browse-x.MP4", AddressKind::kMedia},
      {"www.vod.example", "/browse-acao.html", AddressKind::kListing},
      {"vod.example", "/filmes/browse-x.html", AddressKind::kTitlePage},
      {"tv.example", "/canal.html", AddressKind::kTitlePage},
      {"vod.example", "", AddressKind::kTitlePage},
  };
  for (const Case& c : cases) EXPECT_EQ(address_kind(rules, c.host, c.path), c.kind) << c.host << c.path;
}

}  // namespace
}  // namespace pelmora::engine::site
