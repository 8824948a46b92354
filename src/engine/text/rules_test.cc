#include "engine/text/rules.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::text {
namespace {

// The rules written with Python's unicodedata, html and re modules, shared with the module tests: the
// reference the engine follows. f is the rule named, its result as text.
std::string python_rule(std::string_view name) {
  const std::filesystem::path oracle =
      (std::filesystem::path(__FILE__).parent_path() / "../../../tests/support/text_rules.py").lexically_normal();
  std::string definition = "exec(open(bytes.fromhex('" + testing::to_hex(oracle.string()) + "')).read())\n";
  if (name == "is_option_label") return definition + "f = lambda s: '1' if is_option_label(s) else '0'\n";
  return definition + "f = " + std::string(name) + "\n";
}

// Site titles, link labels and Kodi labels: accents, compatibility forms, references, label tags, language
// tags, option words and numbers, and every kind of white space the rules collapse.
const std::vector<std::string> kSamples = {
    "", " ", "\t\n", "x", "None", "0", "Ação", "OPÇÃO 3", "Opção2", "Episódio 01", "Straße", "ΣΊΣΥΦΟΣ",
    "Filme (Dublado)", "Filme (Dublado) 2020", "Filme (dublado / legendado)", "Filme (Dublado,Legendado, Nacional)",
    "Filme (Dublado e Legendado)", "(Legendado) Filme", "Filme - Dublado", "Filme – legendado ", "Filme -Dublado",
    "Filme-Dublado", "Dublado", "- Filme: /", "• Série •", "Filme (Dublado)(Legendado)", "Filme (Dublado) - Legendado",
    "Série (Dublado/Legendado) - Nacional", "Internacional", "Episódios dublados", "Dublado e Legendado",
    "D u b l a d o", "Filme D u b l a d o", "DUBLADO/LEGENDADO", "L e g e n d a d o", "- Dublado -", "Nacional:",
    "[B][COLOR gold]Destaque[/COLOR][/B]", "[COLOR  FFFF0000]x[/color]", "[COLOR]bare[/COLOR x]", "[COLORred]x[/COLOR]",
    "um[CR]dois", "[LIGHT]x[/LIGHT]", "linha<br>linha", "&#91;B&#93;negrito&#91;/B&#93;", "[[B]]", "[B",
    "&lt;b&gt;x&lt;/b&gt;", "&amp;amp;", "&#x5B;I&#x5D;x", "A&nbsp;B&nbsp;", "&eacute;&#233;&#xE9;&eacute",
    "&#0;&#x110000;&#xD800;&#150;", "&notit;", "Filme &amp; Cia - Dublado", "ﬀ ﬁ ﬂ", "ｈｄ　７２０ｐ", "İstanbul",
    "ǅemal", "ΐ", "ŉ", "\u00a0Dublado\u00a0", "\u2003Servidor\u20032", "Player\u00a01", "player ３", "Opção ٣",
    "1080p", "1080P", "1080 p", "720p", "72p", "10800p", "4K", "8k", "٤k", "Ⅻ", "½", "x²", "\u0300a\u0301",
    "a\u0345", "Assistir", "ASSISTIR AGORA", "Clique aqui", "ver", "Opção 1 legendada", "Dublado HD",
    "-–:/• x •/:–-", " - : / •  – ", "a (Dublado , Legendado ) b", "\U0001F600 emoji", "Título\u200bcom",
    "\x1c\x1d\x1e\x1f", "\x0b\x0c\r", "a\u2028b\u2029c\u0085" "e", "ı", "K",
};

TEST(TextRules, AgreeWithTheRulesWrittenInPython) {
  const std::vector<std::string> keys = testing::python_map(python_rule("normalized"), kSamples);
  const std::vector<std::string> displays = testing::python_map(python_rule("clean_text"), kSamples);
  const std::vector<std::string> languages = testing::python_map(python_rule("language_label"), kSamples);
  const std::vector<std::string> names = testing::python_map(python_rule("content_name"), kSamples);
  const std::vector<std::string> options = testing::python_map(python_rule("is_option_label"), kSamples);
  for (std::size_t i = 0; i < kSamples.size(); ++i) {
    const std::string& sample = kSamples[i];
    EXPECT_EQ(normalized(sample), keys[i]) << sample;
    EXPECT_EQ(clean_text(sample), displays[i]) << sample;
    EXPECT_EQ(language_label(sample), languages[i]) << sample;
    EXPECT_EQ(content_name(sample), names[i]) << sample;
    EXPECT_EQ(is_option_label(sample), options[i] == "1") << sample;
  }
}

TEST(TextRules, LoneSurrogatesPassThrough) {
  const std::string surrogate = "\xed\xa0\x80";  // U+D800 in generalized UTF-8
  EXPECT_EQ(clean_text("a " + surrogate + " b"), "a " + surrogate + " b");
  EXPECT_EQ(content_name(surrogate + " (Dublado)"), surrogate);
  EXPECT_FALSE(is_option_label(surrogate));
  EXPECT_EQ(language_label(surrogate + "dublado"), "Dublado");
}

}  // namespace
}  // namespace pelmora::engine::text
