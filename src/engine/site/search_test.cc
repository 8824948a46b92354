#include "engine/site/search.h"

#include <gtest/gtest.h>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::site {
namespace {

TEST(CatalogSearchRules, QueryCutCountsCodePointsAsPython) {
  // "\xf0\x9f\x8e\xac" is one character beyond the BMP; "\xed\xa0\x80" a lone surrogate as Python carries it.
  std::string query;
  for (int i = 0; i < 150; ++i) query += "\xf0\x9f\x8e\xac" "a";
  EXPECT_EQ(first_code_points(query, 200), query.substr(0, 100 * 5));
  EXPECT_EQ(first_code_points("\xed\xa0\x80" "bc", 2), "\xed\xa0\x80" "b");
  EXPECT_EQ(first_code_points("abc", 200), "abc");
  EXPECT_EQ(first_code_points("abc", 0), "");
  const std::vector<std::string> inputs = {"", "a\xc3\xa7\xc3\xa3o", "\xf0\x9f\x8e\xac\xf0\x9f\x8e\xac\xf0\x9f\x8e\xac",
                                           "abcd"};
  std::vector<std::string> cut;
  for (const std::string& input : inputs) cut.emplace_back(first_code_points(input, 2));
  EXPECT_EQ(cut, testing::python_map("def f(t): return t[:2]", inputs));
}

TEST(CatalogSearchRules, MapTitlesLoseMarkupAndTrailingDashesAsPython) {
  const std::vector<std::string> inputs = {
      "<b>Filme</b> - ", "a < b", "a <i\n>b</i> -- -", "<>x<", "x>y<z>", "- -", "", "t\xc3\xadtulo<br/>",
  };
  std::vector<std::string> tagless, trimmed;
  for (const std::string& input : inputs) {
    tagless.push_back(without_tags(input));
    trimmed.emplace_back(without_trailing_dashes(input));
  }
  EXPECT_EQ(tagless, testing::python_map("import re\ndef f(t): return re.sub('<[^>]*>', '', t)", inputs));
  EXPECT_EQ(trimmed, testing::python_map("def f(t): return t.rstrip(' -')", inputs));
}

TEST(CatalogSearchRules, CompleteMapQueriesChooseTheirMaps) {
  struct Case {
    std::string_view query;
    CompleteMap kind;
    bool films, others;
  };
  for (const Case& c : {Case{"mapa completo", CompleteMap::kAll, false, true},
                        Case{"mapa filmes completo", CompleteMap::kFilms, true, false},
                        Case{"mapa", CompleteMap::kNone, true, true}, Case{"mapa  completo", CompleteMap::kNone, true, true}}) {
    EXPECT_EQ(complete_map(c.query), c.kind) << c.query;
    EXPECT_EQ(reads_map(c.kind, "https://site.example/busca/mapafilmes2.txt"), c.films) << c.query;
    EXPECT_EQ(reads_map(c.kind, "https://site.example/busca/MapaFilmes.txt"), c.others) << c.query;
  }
}

TEST(CatalogSearchRules, ResultOrderIsStableInCodePointOrder) {
  // U+E000 sorts after a surrogate (U+D800) and before U+10000, as Python compares str.
  const std::vector<std::string> keys = {"b", "a", "\xf0\x90\x80\x80", "\xee\x80\x80", "\xed\xa0\x80", "a", ""};
  EXPECT_EQ(result_order(keys), (std::vector<std::size_t>{6, 1, 5, 0, 4, 3, 2}));
}

TEST(CatalogSearchRules, ResultWindows) {
  struct Case {
    std::uint64_t page, size;
    std::size_t count, begin, end;
    bool next;
  };
  for (const Case& c : {Case{1, 12, 25, 0, 12, true}, Case{2, 12, 25, 12, 24, true}, Case{3, 12, 25, 24, 25, false},
                        Case{4, 12, 25, 25, 25, false}, Case{1, 12, 12, 0, 12, false}, Case{1, 12, 0, 0, 0, false},
                        Case{UINT64_MAX, 12, 25, 25, 25, false}, Case{UINT64_MAX / 6, 12, 25, 25, 25, false},
                        Case{1, UINT64_MAX, 25, 0, 25, false}, Case{3, 0, 5, 0, 0, true}}) {
    ResultWindow window = result_window(c.page, c.size, c.count);
    EXPECT_EQ(window.begin, c.begin) << c.page;
    EXPECT_EQ(window.end, c.end) << c.page;
    EXPECT_EQ(window.next, c.next) << c.page;
  }
}

}  // namespace
}  // namespace pelmora::engine::site
