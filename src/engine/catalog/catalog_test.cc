#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/catalog/pages.h"
#include "engine/catalog/plain_rules.h"
#include "engine/catalog/rules.h"
#include "engine/html/document.h"
#include "engine/testing/python_oracle.h"

namespace pelmora::engine::catalog {
namespace {

const PlainRules& rules() {
  static const PlainRules instance;
  return instance;
}

std::string season_text(const TitleInfo& info) { return info.season ? std::to_string(*info.season) : "-"; }

TEST(CatalogRules, TitleInfoTable) {
  struct Case {
    const char* title;
    const char* mediatype;
    long long year, episode, season;  // 0: absent
  };
  const Case cases[] = {
      {"Filme X - 1999 - 2000", "movie", 1999, 0, 0},
      {"Série Z \u2013 2020", "movie", 0, 0, 0},
      {"Episódio 12 Temporada 2", "episode", 0, 12, 12},
      {"Série 2a temporada", "movie", 0, 0, 2},
      {"Série 2 \u00aa  temporada", "movie", 0, 0, 2},
      {"EPISÓDIO 7", "episode", 0, 7, 0},
      {"Episódio \u0663", "episode", 0, 3, 0},
      {"Novela - Lista Completa de Capítulos", "tvshow", 0, 0, 0},
      {"Episódio 2147483648 Parte 2147483647", "movie", 0, 0, 2147483647},
  };
  for (const Case& c : cases) {
    TitleInfo info = title_info(rules(), c.title);
    EXPECT_EQ(info.mediatype, c.mediatype) << c.title;
    EXPECT_EQ(info.year.value_or(0), c.year) << c.title;
    EXPECT_EQ(info.episode.value_or(0), c.episode) << c.title;
    EXPECT_EQ(info.season.value_or(0), c.season) << c.title;
  }
}

TEST(CatalogRules, EpisodeRunsAndSeriesNames) {
  auto run = content_sequence(rules(), "Capítulo 010 ATÉ 12 \u2013 13 - parte 0002");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->numbers, (std::vector<std::string>{"10", "12", "13"}));
  EXPECT_EQ(run->separators, (std::vector<std::string>{"ate", "-"}));
  EXPECT_EQ(run->part.value_or(""), "2");
  EXPECT_FALSE(content_sequence(rules(), "Episódios 1 a 2"));
  EXPECT_EQ(collection_title(rules(), "Série X \u2013  lista completa de\tEpisódios"), "Série X");
  EXPECT_EQ(collection_title(rules(), "Série X - Lista de"), "Série X - Lista de");
  EXPECT_EQ(collection_title(rules(), "-\xb6G - Lista de x"), "\xb6G");  // invalid bytes after a dash
}

// The season scan gives what Python's pattern gives, on generated titles.
TEST(CatalogRules, SeasonScanMatchesPython) {
  std::mt19937 random(7);
  const char* pieces[] = {"1", "23", "\u0663", " ", "\u00a0", "a", "A", "\u00aa", "temporada", "TEMPORADA",
                          "parte", "Parte", "x", "tempo", "-"};
  std::vector<std::string> titles;
  for (int k = 0; k < 2000; ++k) {
    std::string title;
    for (int n = random() % 8; n > 0; --n) title += pieces[random() % std::size(pieces)];
    titles.push_back(title);
  }
  std::vector<std::string> expected = testing::python_map(
      "import re\n"
      "def f(t):\n"
      "    m = re.search(r'(\\d+)\\s*[\\u00aaa]?\\s*temporada|(?:temporada|parte)\\s*(\\d+)', t, re.I)\n"
      "    if not m: return '-'\n"
      "    v = int(m.group(1) if m.group(1) is not None else m.group(2))\n"
      "    return str(v) if v < 2**31 else '-'\n",
      titles);
  for (std::size_t k = 0; k < titles.size(); ++k) {
    EXPECT_EQ(season_text(title_info(rules(), titles[k])), expected[k]) << titles[k];
  }
}

// Each record as the hexadecimal digits of its two groups: "text,href;" for each.
std::string records_of(std::string_view text) {
  std::string out;
  MapScanner scanner(text);
  while (auto record = scanner.next()) out += testing::to_hex(record->text) + "," + testing::to_hex(record->href) + ";";
  return out;
}

// The map scanner gives the matches of the map pattern, on generated maps.
TEST(CatalogPages, MapScannerMatchesPython) {
  std::mt19937 random(11);
  const char* pieces[] = {"<a ", "<A\n", "<a", "href=", "HREF=", "'", "\"", "x", ">", "\n", " ", "<", "/p.html",
                          "\u00e9", "\u3000"};
  std::vector<std::string> maps;
  for (int k = 0; k < 3000; ++k) {
    std::string text;
    for (int n = random() % 14; n > 0; --n) text += pieces[random() % std::size(pieces)];
    maps.push_back(text);
  }
  std::vector<std::string> expected = testing::python_map(
      "import re\n"
      "P = re.compile(r'^(.*?)<a\\s+[^>]*href=[\"\\']([^\"\\']+)[\"\\']', re.I | re.M)\n"
      "def f(t):\n"
      "    return ''.join(a.encode().hex() + ',' + b.encode().hex() + ';' for a, b in P.findall(t))\n",
      maps);
  for (std::size_t k = 0; k < maps.size(); ++k) EXPECT_EQ(records_of(maps[k]), expected[k]) << maps[k];
}

// Hostile inputs that the literal patterns would read in quadratic time or worse.
TEST(CatalogPages, HostileInputsReadInLinearTime) {
  std::string digits(100000, '7');
  EXPECT_FALSE(title_info(rules(), digits + "x").season);
  EXPECT_FALSE(title_info(rules(), digits + " temporada").season);
  std::string lines;
  while (lines.size() < (std::size_t{2} << 20)) lines += "<a x\n";
  EXPECT_EQ(records_of(lines), "");
  std::string terms;
  while (terms.size() < (std::size_t{4} << 20)) terms += "<dt>Categoria</dt>";
  html::Document page = html::Document::parse_text("<dl>" + terms + "<dd><a>A</a><a>B</a></dd></dl>");
  TitlePage read = title_page(rules(), page.root(), "https://vod.example/t.html");
  EXPECT_EQ(read.categories.size(), kMaxFacts);
  EXPECT_EQ(read.categories[0], "A");
}

TEST(CatalogPages, ListingNextLinkAndPage) {
  html::Document page = html::Document::parse_text(
      "<h1>Ação</h1><ul class=pagination><li class=active> 3 </li><li><a href='#'>4</a></li>"
      "<li><a href=/p4.html>4</a></li></ul><div class=thumbnail><h3><a href=/v.html>Filme</a></h3>"
      "<img data-echo=/echo-lzld.gif src=/i.jpg></div>");
  Listing listing = catalog::listing(rules(), page.root(), "https://vod.example/browse-a.html");
  EXPECT_EQ(listing.page, 3);
  EXPECT_EQ(listing.next_url.value_or(""), "https://vod.example/p4.html");
  ASSERT_EQ(listing.items.size(), 1u);
  EXPECT_EQ(listing.items[0].thumb, "");
  EXPECT_EQ(listing.items[0].action, "details");
}

}  // namespace
}  // namespace pelmora::engine::catalog
