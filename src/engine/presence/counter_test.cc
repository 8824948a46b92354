#include "engine/presence/counter.h"

#include <gtest/gtest.h>

namespace pelmora::engine::presence {
namespace {

TEST(CounterId, FourToThirtyTwoAsciiLettersAndDigits) {
  for (std::string_view id : std::initializer_list<std::string_view>{"abcd", "AbC9", "pelmora001", "0123456789abcdefABCDEF0123456789"}) {
    EXPECT_TRUE(valid_counter_id(id)) << id;
  }
  for (std::string_view id : std::initializer_list<std::string_view>{"", "abc", "0123456789abcdefABCDEF01234567890", "abc-d", "abc d", "ab\xc3\xa7" "d",
                              "abcd\n", std::string_view("abc\0d", 5)}) {
    EXPECT_FALSE(valid_counter_id(id)) << id;
  }
}

TEST(PingQuery, KeysInOrderFormEncoded) {
  EXPECT_EQ(ping_query("pelmora001", "plugin.video.pelmora", 42),
            "k=pelmora001&t=Pelmora&c=c&x=plugin%3A%2F%2Fplugin.video.pelmora%2F&y=&a=0&d=0&v=27&r=42");
}

TEST(PingNonce, StaysWithinOneTo9999) {
  for (int i = 0; i < 2000; ++i) {
    int nonce = ping_nonce();
    ASSERT_GE(nonce, 1);
    ASSERT_LE(nonce, 9999);
  }
}

TEST(ReplyDigits, FirstCallWithTheAccountsId) {
  struct Case {
    std::string_view reply;
    std::optional<std::string> digits;
  };
  const Case cases[] = {
      {"WAU_r_c('12', 'abcd1')", "12"},
      {"x;WAU_r_c(\"1,234\",\"abcd1\");", "1234"},
      {"WAU_r_c( '7'\n ,\t\"abcd1'", "7"},  // the quotes need not pair; nothing after the id is needed
      {"WAU_r_c(',,', 'abcd1')", ""},
      {"WAU_r_c('\xd9\xa1\xd9\xa2', 'abcd1')", "\xd9\xa1\xd9\xa2"},  // \d is any decimal digit
      {"WAU_r_c('12', 'ABCD1')", std::nullopt},
      {"WAU_r_c('1', 'other') WAU_r_c('2', 'abcd1')", std::nullopt},
      {"WAU_r_c('1', 'abcd1') WAU_r_c('2', 'other')", "1"},
      {"WAU_r_c('', 'abcd1')", std::nullopt},
      {"WAU_r_c 1 abcd1", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_digits(c.reply, "abcd1"), c.digits) << c.reply;
}

TEST(InUse, BrowsingThePluginPath) {
  constexpr std::string_view prefix = "plugin://plugin.video.pelmora";
  for (std::string_view folder : {"plugin://plugin.video.pelmora", "plugin://plugin.video.pelmora///",
                                  "plugin://plugin.video.pelmora/?action=tv", "plugin://plugin.video.pelmora?x=1"}) {
    EXPECT_TRUE(is_browsing(folder, prefix)) << folder;
  }
  for (std::string_view folder : {"", "plugin://plugin.video.pelmora2", "plugin://plugin.video.pelmora.extra/",
                                  "plugin://Plugin.video.pelmora", "plugin://plugin.video", "videodb://movies/"}) {
    EXPECT_FALSE(is_browsing(folder, prefix)) << folder;
  }
}

TEST(InUse, PlayingTheStreamWithoutItsHeaderOptions) {
  EXPECT_TRUE(plays_expected("https://cdn.example/a.m3u8", "https://cdn.example/a.m3u8"));
  EXPECT_TRUE(plays_expected("https://cdn.example/a.m3u8|User-Agent=x|y", "https://cdn.example/a.m3u8"));
  EXPECT_FALSE(plays_expected("https://cdn.example/a.m3u8|User-Agent=x", "https://cdn.example/a.m3u8|User-Agent=x"));
  EXPECT_FALSE(plays_expected("https://cdn.example/b.m3u8", "https://cdn.example/a.m3u8"));
}

}  // namespace
}  // namespace pelmora::engine::presence
