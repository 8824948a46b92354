#include "engine/streams/candidates.h"

#include <gtest/gtest.h>

#include <string>

namespace pelmora::engine::streams {
namespace {

using namespace std::string_literals;

TEST(CandidateOrder, ListedIdsThenUnlistedDirectThenTheRestEachInInputOrder) {
  // Ranks as the module gives them for the default list of four ids.
  std::vector<VariantRank> variants = {
      {std::nullopt, false},  // 0: unlisted, another transport
      {3, false},             // 1: "direct-sd" over another transport
      {std::nullopt, true},   // 2: unlisted direct
      {0, true},              // 3: "direct-nocache"
      {std::nullopt, true},   // 4: unlisted direct
      {3, true},              // 5: "direct-sd" again: keeps its place after 1
      {std::nullopt, false},  // 6
  };
  EXPECT_EQ(candidate_order(variants, 4), (std::vector<std::size_t>{3, 1, 5, 2, 4, 0, 6}));
  // An empty preference list: direct variants first, the others after them.
  std::vector<VariantRank> unlisted = {{std::nullopt, false}, {std::nullopt, true}, {std::nullopt, false}, {std::nullopt, true}};
  EXPECT_EQ(candidate_order(unlisted, 0), (std::vector<std::size_t>{1, 3, 0, 2}));
  EXPECT_TRUE(candidate_order({}, 4).empty());
}

TEST(ClassifyProbe, DocumentsPlaylistsContainersAndMediaTypes) {
  const std::string ts = "\x47" + std::string(187, 'x') + "\x47";
  struct Case {
    std::string prefix;
    std::string_view content_type;
    ProbeKind expected;
  } cases[] = {
      {"", "video/mp4", ProbeKind::document},
      {"#EXTM3U", "text/html", ProbeKind::document},
      {"#EXTM3U", "application/json", ProbeKind::document},
      {"\n<!DOCTYPE html>", "video/mp4", ProbeKind::document},
      {" \t\v\f<HtMl>", "application/octet-stream", ProbeKind::document},
      {"{\"ERROR\": 1}", "application/octet-stream", ProbeKind::document},
      {"{ \"error\": 1}", "application/octet-stream", ProbeKind::unsupported},
      {"\xEF\xBB\xBF<html>", "text/plain", ProbeKind::unsupported},
      // A blank before the parameters keeps the type from counting as HTML: the body decides.
      {"<html>", "text/html ", ProbeKind::document},
      {"\x00\x00\x00\x18" "ftypmp42"s, "text/html ", ProbeKind::stream},
      {"\xEF\xBB\xBF\r\n\r\n #EXTM3U\n", "text/plain", ProbeKind::playlist},
      {"\xEF\xBB\xBF\xEF\xBB\xBF\t#EXTM3U", "", ProbeKind::playlist},
      {"#extm3u", "text/plain", ProbeKind::unsupported},
      {"\x00\x00\x00\x18" "ftypisom"s, "application/octet-stream", ProbeKind::stream},
      {"\x1A\x45\xDF\xA3", "application/octet-stream", ProbeKind::stream},
      {"ID3\x04", "", ProbeKind::stream},
      {"OggS", "", ProbeKind::stream},
      {"fLaC", "", ProbeKind::stream},
      {"RIFF....WAVE", "", ProbeKind::stream},
      {ts, "application/octet-stream", ProbeKind::stream},
      {ts.substr(0, 188), "application/octet-stream", ProbeKind::unsupported},
      {"\x47" + std::string(187, 'x') + "y", "application/octet-stream", ProbeKind::unsupported},
      {"plain bytes", "video/mp4", ProbeKind::stream},
      {"plain bytes", "audio/aac", ProbeKind::stream},
      {"plain bytes", "application/octet-stream", ProbeKind::unsupported},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_probe(c.prefix, c.content_type), c.expected) << c.prefix;
}

TEST(StreamMimeType, TheMediaTypeOrMp4) {
  EXPECT_EQ(stream_mime_type("video/mp2t"), "video/mp2t");
  EXPECT_EQ(stream_mime_type("audio/mpeg"), "audio/mpeg");
  EXPECT_EQ(stream_mime_type("application/octet-stream"), "video/mp4");
  EXPECT_EQ(stream_mime_type(""), "video/mp4");
}

}  // namespace
}  // namespace pelmora::engine::streams
