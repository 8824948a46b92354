#include "engine/site/media.h"

#include <gtest/gtest.h>

namespace pelmora::engine::site {
namespace {

TEST(MediaPath, SuffixesInAnyCase) {
  for (std::string_view path : {"/a.mp4", "/a.M3U8", "/x/b.mpd", "/c.MkV", "/d.webm", "/e.m4v", "/f.mov", "/g.avi",
                                "/h.Ts", ".ts"}) {
    EXPECT_TRUE(media_path(path)) << path;
  }
  for (std::string_view path : {"", "/", "/watch", "/a.mp4/", "/a.mp3", "/a.m3u", "/its", "/filme.html"}) {
    EXPECT_FALSE(media_path(path)) << path;
  }
}

}  // namespace
}  // namespace pelmora::engine::site
