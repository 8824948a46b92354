#include "engine/text/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::text {
namespace {

// The rules written with Python's unicodedata, html and re modules: the reference the engine follows.
constexpr std::string_view kPythonRules = R"py(
import html, re, unicodedata
_EDGE = " -\u2013:/\u2022"
_LANGUAGES = ("Dublado", "Legendado", "Nacional")
_OPTION_WORDS = ("assistir", "assistir agora", "acessar", "ver", "clique aqui", "dublado", "legendado", "nacional")
_LABEL_TAG = re.compile(r"\[/?(?:B|I|COLOR(?:\s+[^]]*)?|CR|UPPERCASE|LOWERCASE)\]", re.IGNORECASE)
_BRACKETED = re.compile(r"\s*\((?:Dublado|Legendado|Nacional)(?:\s*[/,]\s*(?:Dublado|Legendado|Nacional))*\)",
                        re.IGNORECASE)
_TRAILING = re.compile(r"\s+[-\u2013]\s*(?:Dublado|Legendado|Nacional)\s*$", re.IGNORECASE)
_OPTION_NUMBER = re.compile(r"(?:opcao|servidor|player)\s*\d*|\d{3,4}p|4k")
def normalized(text):
    text = unicodedata.normalize("NFKD", text)
    text = "".join(c for c in text if not unicodedata.combining(c))
    return " ".join(text.casefold().split())
def clean_text(text):
    return " ".join(_LABEL_TAG.sub("", html.unescape(text)).split())
def language_label(text):
    key = normalized(text)
    compact = re.sub(r"\s+", "", key)
    for word in _LANGUAGES:
        if compact == word.lower():
            return word
    found = [word for word in _LANGUAGES if word.lower() in key]
    return found[0] if len(found) == 1 else ""
def content_name(text):
    return _TRAILING.sub("", _BRACKETED.sub("", clean_text(text))).strip(_EDGE)
def is_option_label(text):
    key = normalized(text)
    if re.sub(r"\s+", "", key) in ("dublado", "legendado", "nacional"):
        return "1"
    label = key.strip(_EDGE)
    return "1" if not label or label in _OPTION_WORDS or _OPTION_NUMBER.fullmatch(label) else "0"
)py";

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
  const std::vector<std::string> keys = testing::python_map(std::string(kPythonRules) + "f = normalized", kSamples);
  const std::vector<std::string> displays =
      testing::python_map(std::string(kPythonRules) + "f = clean_text", kSamples);
  const std::vector<std::string> languages =
      testing::python_map(std::string(kPythonRules) + "f = language_label", kSamples);
  const std::vector<std::string> names = testing::python_map(std::string(kPythonRules) + "f = content_name", kSamples);
  const std::vector<std::string> options =
      testing::python_map(std::string(kPythonRules) + "f = is_option_label", kSamples);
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
