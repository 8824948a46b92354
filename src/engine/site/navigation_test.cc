#include "engine/site/navigation.h"

#include <gtest/gtest.h>

#include "engine/testing/python_oracle.h"
#include "engine/text/rules.h"

namespace pelmora::engine::site {
namespace {

TEST(SiteNavigation, KeysAndIdentifiersMatchTheRulesInPython) {
  const std::vector<std::string> inputs = {
      "Globo News (HD)", "ESPN-2", "A\xc3\xa7\xc3\xa3o!", "canal_1", "!!", "  Rede   TV! ", "rede-tv",
      "S\xc3\xa9ries & Novelas", "Filmes de A\xc3\xa7\xc3\xa3o", "A\xc3\xa7\xc3\xa3o/Aventura", " Lan\xc3\xa7" "amentos! ",
      "__x__", "a\xe2\x80\x94" "b\xc2\xa0" "c", "\xd9\xa3\xe4\xb8\x80 \xef\xbc\xa1", "1\xc2\xbd", "tab\tvt\x0b" "x", "",
  };
  std::vector<std::string> keys, identifiers;
  for (const std::string& input : inputs) {
    std::string normal = text::normalized(input);
    keys.push_back(search_key(normal));
    identifiers.push_back(category_identifier(normal));
  }
  // The comparison form is the text engine's (tested there); the rules on top of it are Python's re.
  std::vector<std::string> normal_inputs;
  for (const std::string& input : inputs) normal_inputs.push_back(text::normalized(input));
  EXPECT_EQ(keys, testing::python_map("import re\ndef f(t): return ' '.join(re.sub(r'[^\\w\\s]', ' ', t).split())",
                                      normal_inputs));
  EXPECT_EQ(identifiers,
            testing::python_map("import re\ndef f(t): return re.sub(r'[^\\w]+', '_', t).strip('_')", normal_inputs));
  EXPECT_EQ(keys[0], "globo news hd");
  EXPECT_EQ(keys[5], "rede tv");
  EXPECT_EQ(identifiers[7], "series_novelas");
  EXPECT_EQ(identifiers[10], "lancamentos");
  EXPECT_EQ(identifiers[4], "");
}

TEST(SiteNavigation, LiveHomeIsTheRootOrIndexOfALiveHost) {
  SiteRules rules("https://site.example/", "https://tv.site.example/");
  for (const char* address : {"https://tv.site.example/", "https://www.tv.site.example/index.html",
                              "https://TV.site.example:443/"}) {
    EXPECT_TRUE(is_live_home(rules, address)) << address;
  }
  for (const char* address : {"https://tv.site.example", "https://tv.site.example/index.htm",
                              "https://tv.site.example/canais.html", "https://site.example/",
                              "https://tv.site.example/?x=/"}) {
    EXPECT_EQ(is_live_home(rules, address), std::string_view(address) == "https://tv.site.example/?x=/") << address;
  }
}

TEST(SiteNavigation, FirstAppearancesKeepTheFirstOfEachValue) {
  EXPECT_EQ(first_appearances({"b", "a", "b", "c", "a"}), (std::vector<std::size_t>{0, 1, 3}));
  EXPECT_TRUE(first_appearances({}).empty());
}

TEST(SiteNavigation, PlayLabels) {
  EXPECT_EQ(play_label(0, false), "Assistir agora");
  EXPECT_EQ(play_label(1, false), "Assistir \u2022 Op\u00e7\u00e3o 2");
  EXPECT_EQ(play_label(9, false), "Assistir \u2022 Op\u00e7\u00e3o 10");
  EXPECT_EQ(play_label(0, true), "Assistir ao vivo");
  EXPECT_EQ(play_label(3, true), "Assistir ao vivo");
}

TEST(SiteNavigation, BrowseWindows) {
  using Next = BrowseWindow::Next;
  struct Case {
    std::uint64_t offset;
    std::size_t count;
    bool next_page;
    bool categories;
    std::size_t begin, end;
    Next next;
    std::uint64_t next_offset;
  };
  const Case cases[] = {
      {0, 30, true, true, 0, 12, Next::kWindow, 12},
      {12, 30, true, false, 12, 24, Next::kWindow, 24},
      {24, 30, true, false, 24, 30, Next::kSitePage, 0},
      {24, 30, false, false, 24, 30, Next::kNone, 0},
      {12, 24, false, false, 12, 24, Next::kNone, 0},  // exactly offset + page size items: no next window
      {0, 12, true, true, 0, 12, Next::kSitePage, 0},
      {40, 30, true, false, 30, 30, Next::kSitePage, 0},
      {40, 30, false, false, 30, 30, Next::kNone, 0},
      {UINT64_MAX, 30, false, false, 30, 30, Next::kNone, 0},
      {UINT64_MAX - 3, 30, true, false, 30, 30, Next::kSitePage, 0},
      {0, 0, false, true, 0, 0, Next::kNone, 0},
  };
  for (const Case& c : cases) {
    BrowseWindow window = browse_window(c.offset, 12, c.count, c.next_page);
    SCOPED_TRACE(std::to_string(c.offset) + " of " + std::to_string(c.count));
    EXPECT_EQ(window.categories, c.categories);
    EXPECT_EQ(window.begin, c.begin);
    EXPECT_EQ(window.end, c.end);
    EXPECT_EQ(window.next, c.next);
    if (c.next == Next::kWindow) {
      EXPECT_EQ(window.next_offset, c.next_offset);
    }
  }
}

}  // namespace
}  // namespace pelmora::engine::site
