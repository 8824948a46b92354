#include "engine/style/style.h"

#include <gtest/gtest.h>

#include "engine/testing/python_oracle.h"
#include "engine/text/unicode.h"

namespace pelmora::engine::style {
namespace {

// The add-on's comparison key, and a cleaning that only collapses white space (the cases hold no tags).
const TextRules kRules{
    [](std::string_view text) { return text::collapse_whitespace(text); },
    [](std::string_view text) {
      return text::collapse_whitespace(text::casefold(text::drop_combining_marks(text::nfkd(text))));
    },
};

TEST(Style, HouseStyleKeepsTagsAndLinksAndUpperCasesTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Filme [COLOR FF38BDF8]novo[/COLOR]", "[B]FILME [COLOR FF38BDF8]NOVO[/COLOR][/B]"},
      {"[B]já[/B] visto", "[B]JÁ VISTO[/B]"},
      {"[b]Ação[/b]", "[B]AÇÃO[/B]"},
      {"[/B]fim[B]", "[B]FIM[/B]"},
      {"[[B]B]x", "[B][B]X[/B]"},  // one pass: the tag made by the removal stays
      {"[Info] ok", "[B][Info] OK[/B]"},
      {"[Legendado] ok", "[B][LEGENDADO] OK[/B]"},
      {"[cr]linha", "[B][cr]LINHA[/B]"},
      {"a [tabs]2[/tabs] b", "[B]A [tabs]2[/TABS] B[/B]"},
      {"[COLOR red]vermelho", "[B][COLOR red]VERMELHO[/B]"},
      {"Straße", "[B]STRASSE[/B]"},
      {"", "[B][/B]"},
      {"[B ]x", "[B][B ]X[/B]"},
      {"veja https://Host.example/Path?Q=a agora", "[B]VEJA https://Host.example/Path?Q=a AGORA[/B]"},
      {"HTTP://X.example/aB[i]c", "[B]HTTP://X.example/aB[i]C[/B]"},
      {"ftp://x.example/a", "[B]FTP://X.EXAMPLE/A[/B]"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(house_style(input), expected) << input;
}

TEST(Style, QualityTokensAndFactRoles) {
  const std::vector<std::pair<std::string, std::string>> qualities = {
      {"fhd_1080p", "FHD 1080p"}, {"full_hd", "full HD"}, {"hd-ready", "HD-ready"},
      {"hdr", "hdr"},             {"8k60", "8k60"},       {" _uhd_ ", "UHD"},
      {"hdé", "hdé"},  // no word boundary before an accented letter
  };
  for (const auto& [input, expected] : qualities) EXPECT_EQ(quality_label(input), expected) << input;

  const std::vector<std::pair<std::string, Role>> roles = {
      {"Ao vivo", Role::live},    {"ao vivo", Role::muted},  {"Dublado", Role::accent}, {"dublado", Role::muted},
      {"720P", Role::highlight},  {"4k", Role::highlight},   {"FHD", Role::highlight},  {"480", Role::muted},
      {"12345p", Role::muted},    {"2024", Role::muted},     {" hd", Role::muted},
  };
  for (const auto& [input, expected] : roles) EXPECT_EQ(fact_role(input), expected) << input;
  EXPECT_EQ(fact("Ao vivo"), "[COLOR FF4ADE80][B]AO VIVO[/B][/COLOR]");
}

TEST(Style, ItemTitlesAndFacts) {
  struct Case {
    std::string name;
    std::string language;  // the item's language text
    std::string year;
    std::string quality;
    std::string title;
    std::string secondary;
  };
  const std::vector<Case> cases = {
      {"Duna (Dublado / Legendado) - 2021 - 1080p", "", "2021", "", "Duna", "2021 • Dublado • Legendado • 1080p"},
      {"Duna - Legendado", "Dublado", "", "", "Duna", "Dublado • Legendado"},
      {"Filme (LEGENDADO)", "Legendado", "", "", "Filme", "Legendado"},
      {"Filme - Dublado, Nacional", "", "", "", "Filme", "Dublado • Nacional"},
      {"Filme Dublado", "Dublado", "", "", "Filme Dublado", ""},
      {"Filme - 2019", "", "", "", "Filme - 2019", ""},
      {"Filme – 2019", "", "2019", "", "Filme", "2019"},
      {"Filme-2019", "", "2019", "", "Filme-2019", ""},
      {"Filme - 720P", "", "", "", "Filme", "720P"},
      {"O Auto da Compadecida - 4K", "", "", "hd", "O Auto da Compadecida", "hd"},
      {"Filme - 1080p - Dublado", "", "", "FHD", "Filme", "Dublado • FHD"},
      {"Filme - Versão Estendida - 2019", "", "2019", "", "Filme - Versão Estendida", "2019"},
      {"Filme - 2019 - Versão", "", "2019", "", "Filme - 2019 - Versão", ""},  // peeling stops at the first miss
      {"Filme - FHD", "", "", "fhd", "Filme", "fhd"},
      {"Nacional", "Nacional", "", "", "Nacional", ""},
      {"Servidor 2 - Dublado", "", "", "", "Servidor 2", "Dublado"},
      {"1080p • Dublado", "", "", "", "1080p • Dublado", ""},
      {"- 2020", "", "2020", "", "2020", ""},
      {"Canal Livre", "Dual Áudio", "", "", "Canal Livre", "Dual Áudio"},
      {"Filme HDTV", "", "", "hd", "Filme HDTV", ""},  // a fact inside a longer word of the title is dropped
  };
  for (const Case& c : cases) {
    ItemParts parts{.name = c.name, .year = c.year, .quality = c.quality};
    find_languages(c.language, parts.languages);
    if (parts.languages.empty()) parts.language = c.language;
    ItemLabel label = item_label(parts, kRules);
    EXPECT_EQ(label.title, c.title) << c.name;
    EXPECT_EQ(label.secondary, c.secondary) << c.name;
  }
}

TEST(Style, ItemLabelsColourTheTitleAndEachFact) {
  ItemLabel channel = item_label(
      {.name = "Jornal Nacional", .quality = "HD", .channel = "7", .role = Role::live}, kRules);
  EXPECT_EQ(channel.label,
            "[COLOR FF4ADE80][B]JORNAL NACIONAL[/B][/COLOR] [COLOR FF94A3B8][B]CANAL 007[/B][/COLOR]"
            "[COLOR FF94A3B8] • [/COLOR][COLOR FFFBBF24][B]HD[/B][/COLOR]");
  EXPECT_EQ(channel.secondary, "Canal 007 • HD");
  EXPECT_EQ(item_label({.name = "Servidor 2 - Dublado"}, kRules).label,
            "[B]SERVIDOR 2[/B] [COLOR FF38BDF8][B]DUBLADO[/B][/COLOR]");
  EXPECT_EQ(item_label({.name = "Filme"}, kRules).label, "[B]FILME[/B]");
  EXPECT_EQ(item_label({.name = "", .year = "2020"}, kRules).label, "[B][/B] [COLOR FF94A3B8][B]2020[/B][/COLOR]");
}

TEST(Style, ZeroFillAsPython) {
  for (const auto& [input, expected] : std::vector<std::pair<std::string, std::string>>{
           {"7", "007"}, {"12", "012"}, {"1234", "1234"}, {"-7", "-07"}, {"+7", "+07"}, {"", "000"}, {"é", "00é"}}) {
    EXPECT_EQ(zero_filled(input, 3), expected) << input;
  }
}

TEST(Style, PublicationDates) {
  EXPECT_EQ(shown_date("2024-03-05 21:07:09"), "05/03/2024 às 21:07");
  EXPECT_EQ(shown_date("2024-03-05 21:07:09.5"), "05/03/2024 às 21:07");
  EXPECT_EQ(shown_date("2024-02-29 00:00:00"), "29/02/2024 às 00:00");
  for (std::string_view refused : {"2024-03-05", "2023-02-29 10:00:00", "2024-13-01 10:00:00", "2024-04-31 10:00:00",
                                   "2024-03-05 24:00:00", "2024-03-05 10:60:00", "2024-03-05 10:00:60",
                                   "0000-01-01 10:00:00", "2024/03/05 10:00:00", "2024-03-05T10:00:00",
                                   "2024-3-5 1:02:03xyzw", "２０２４-03-05 10:00:00"}) {
    EXPECT_EQ(shown_date(refused), std::nullopt) << refused;
  }
}

TEST(Style, CountOnlyPlots) {
  for (std::string_view plot : {"12 itens disponíveis no conteúdo.", "3 opções disponíveis",
                                "1 ITENS DISPONÍVEIS NO CONTEÚDO"}) {
    EXPECT_TRUE(is_count_only_plot(plot)) << plot;
  }
  for (std::string_view plot : {"1 item disponível", "2 opção disponíveis.", "itens disponíveis", "12 itens disponíveis agora"}) {
    EXPECT_FALSE(is_count_only_plot(plot)) << plot;
  }
}

TEST(Style, UpperCaseAndWordBoundariesAgreeWithPython) {
  const std::vector<std::string> inputs = {"straße ǆ ŉ", "hdé hd", "x_hd hd_x", "ǅungla 4k", "ﬁlme sd"};
  const std::vector<std::string> expected = testing::python_map(
      "import re\n"
      "def f(s): return re.sub(r'\\b(?:sd|hd|fhd|uhd|[248]k)\\b', lambda m: m.group().upper(),"
      " s.replace('_', ' ').strip(), flags=re.I) + '|' + s.upper()",
      inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string styled = house_style(inputs[i]);
    EXPECT_EQ(quality_label(inputs[i]) + "|" + styled.substr(3, styled.size() - 7), expected[i]) << inputs[i];
  }
}

}  // namespace
}  // namespace pelmora::engine::style
