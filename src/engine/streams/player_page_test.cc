#include "engine/streams/player_page.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora::engine::streams {
namespace {

constexpr std::string_view kPage = "https://vod.example/player3/server.php?id=1";

TEST(MediaAddress, ResolvesAgainstThePageAndRefusesWhatKodiCannotTake) {
  struct Case {
    std::string_view value;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://cdn.example/a.m3u8", "https://cdn.example/a.m3u8"},
      {"  /hls/b.m3u8 ", "https://vod.example/hls/b.m3u8"},
      {"c.mp4?t=1", "https://vod.example/player3/c.mp4?t=1"},
      {"//cdn.example/d.mp4", "https://cdn.example/d.mp4"},
      {"https://cdn.example/a.m3u8|Referer=x", std::nullopt},
      {"rtmp://cdn.example/live", std::nullopt},
      {"javascript:play()", std::nullopt},
      {"http:///nohost.mp4", std::nullopt},
      {"https://cdn.example:99999/a.mp4", std::nullopt},
      {"https://cdn.example/a\n.mp4", std::nullopt},
      {"", std::nullopt},
      {"https://[broken/a.mp4", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(media_address(c.value, kPage), c.expected) << c.value;
}

TEST(PlayerPage, JsonScriptsInDocumentOrderOfTheJsonTypeOnly) {
  html::Document document = html::Document::parse_text(
      "<script type=\" Application/JSON \">[1]</script><script>var a = [2];</script>"
      "<script type=\"application/json\">{\"b\": 3}</script>");
  EXPECT_EQ(json_scripts(document.root()), (std::vector<std::string>{"[1]", "{\"b\": 3}"}));
}

TEST(PlayerPage, VideoElementsGiveOneGroupEachWithAVariantPerSource) {
  html::Document document = html::Document::parse_text(
      "<video src=\"/main.mp4\"><source src=\"hd.m3u8\" type=\" application/x-mpegURL \">"
      "<source src=\"x|y.mp4\" type=\"video/mp4\"><source type=\"video/mp4\"></video>"
      "<video><source src=\"ftp://cdn.example/a.mp4\"></video>"
      "<div><video><source src=\"https://cdn.example/s.mp4\"></video></div>");
  std::vector<Group> groups = video_groups(document.root(), kPage);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].url, "https://vod.example/main.mp4");
  ASSERT_EQ(groups[0].variants.size(), 2u);
  EXPECT_EQ(groups[0].variants[0].mime_type, "");
  EXPECT_EQ(groups[0].variants[1].url, "https://vod.example/player3/hd.m3u8");
  EXPECT_EQ(groups[0].variants[1].mime_type, "application/x-mpegURL");
  EXPECT_EQ(groups[1].url, "https://cdn.example/s.mp4");
}

TEST(PlayerPage, ScriptMediaAddressesOnceEachInDocumentOrder) {
  html::Document document = html::Document::parse_text(
      "<script>player.setup({file: \"https:\\/\\/cdn.example\\/live\\/a.m3u8?token=1\", image: 'p.jpg'});"
      "var b = 'media/b.MP4'; var c = \"https://cdn.example/live/a.m3u8?token=1\"; var d = \"x.m3u8.txt\";"
      "var e = \"unterminated.mp4\n\";</script>"
      "<script type=\"application/json\">[\"https://cdn.example/json.mp4\"]</script>"
      "<p>\"https://cdn.example/text.mp4\"</p><script>f('/c.m3u8')</script>");
  EXPECT_EQ(script_media(document.root(), kPage),
            (std::vector<std::string>{"https://cdn.example/live/a.m3u8?token=1", "https://vod.example/player3/media/b.MP4",
                                      "https://vod.example/c.m3u8"}));
}

TEST(PlayerPage, DeeplyNestedPagesAreReadWithoutRecursion) {
  std::string page;
  for (int i = 0; i < 200000; ++i) page += "<div>";
  page += "<video src=\"a.mp4\"></video><script>x = 'b.m3u8'</script>";
  html::Document document = html::Document::parse_text(page);
  EXPECT_EQ(video_groups(document.root(), kPage).size(), 1u);
  EXPECT_EQ(script_media(document.root(), kPage).size(), 1u);
}

TEST(PlayerPage, SuffixMimeTypes) {
  EXPECT_EQ(suffix_mime_type("https://a.example/x.M3U8?q=.mp4"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(suffix_mime_type("https://a.example/x.mp4"), "video/mp4");
  EXPECT_EQ(suffix_mime_type("https://a.example/x.mkv"), "");
  EXPECT_EQ(suffix_mime_type("https://a.example"), "");
}

}  // namespace
}  // namespace pelmora::engine::streams
