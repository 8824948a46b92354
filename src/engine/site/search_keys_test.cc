#include "engine/site/search_keys.h"

#include <gtest/gtest.h>

#include "engine/json/writer.h"
#include "engine/testing/python_oracle.h"
#include "engine/text/unicode.h"

namespace pelmora::engine::site {
namespace {

std::string join(const std::vector<std::string>& titles) {
  std::string joined;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    if (i) joined += '\0';
    joined += titles[i];
  }
  return joined;
}

TEST(SiteSearchKeys, Examples) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(search_keys(join({"Ação", "Straße", "\xef\xac\x81" "lme", "x\xc2\xb2", "\xef\xbc\xa1\xef\xbd\x82"})),
            (Keys{"acao", "strasse", "filme", "x2", "ab"}));
  EXPECT_EQ(search_keys(join({"Filme-Teste: Parte 2 (2017)", "snake_case"})),
            (Keys{"filme teste parte 2 2017", "snake_case"}));
  EXPECT_EQ(search_keys(join({"fi<b>l</b>me", "um <i> dois", "&lt;palavra&gt;"})), (Keys{"filme", "um dois", "palavra"}));
  // A "<" never closed in its title removes nothing, and the next title's ">" stays its own.
  EXPECT_EQ(search_keys(join({"abc <", "> def"})), (Keys{"abc", "def"}));
  EXPECT_EQ(search_keys(join({"<b></b>", "!!", " \t\xc2\xa0", "fim"})), (Keys{"", "", "", "fim"}));
  EXPECT_EQ(search_keys(join({"a\xc2\xa0\xe2\x80\x83 b\r\n\tc\x1f" "d"})), (Keys{"a b c d"}));
  EXPECT_EQ(search_keys(join({"a&#1;b", "x&amp;y"})), (Keys{"ab", "x y"}));
  EXPECT_EQ(search_keys(""), (Keys{""}));
}

TEST(SiteSearchKeys, MatchesTheRuleInPython) {
  const std::vector<std::vector<std::string>> batches = {
      {"Ação & Aventura", "<a href='x'>Título</a> (Dublado)", "O Senhor dos Anéis: A Sociedade do Anel"},
      {"abc <", "> def", "<<b>>", "a<b", "c>d"},
      {"&amp;&AMP;&ampx&#38;&#x26;&#0;&#x110000;&notit;&copy=1", "&am", "p;"},
      {"\xe2\x85\xa7 \xe2\x91\xa0 \xd9\xa3 \xe4\xb8\x80", "\xc4\xb0stanbul", "\xce\xa3\xce\x91\xce\xa3", "\xe1\xba\x9e"},
      {"cafe\xcc\x81", "\xef\xb7\xba", "\xe3\x8d\xbf", "x\xe2\x80\x8b" "y", "tab\x0b" "vt\x0c" "ff\x1c" "fs\xc2\x85" "nel"},
      {"", "", "only title"},
      {"a\xf0\x9f\x98\x80" "b", "\xe2\x80\x94" "dash\xe2\x80\x94", "under_score__", "1\xc2\xbd"},
  };
  std::vector<std::string> records;
  std::vector<std::string> ours;
  for (const auto& batch : batches) {
    records.push_back(join(batch));
    json::Writer writer;
    writer.begin_array();
    for (const std::string& key : search_keys(records.back())) writer.string(key);
    writer.end_array();
    ours.push_back(writer.text());
  }
  auto expected = testing::python_records(R"(
import html, json, re, unicodedata
def keys(joined):
    text = re.sub(r"<[^>\x00]*>", "", joined)
    text = unicodedata.normalize("NFKD", html.unescape(text))
    marks = {c for c in set(text) if unicodedata.combining(c)}
    text = text.translate({ord(c): None for c in marks}).casefold()
    text = re.sub(r"\s+", " ", re.sub(r"[^\w\s\x00]", " ", text))
    return [piece.strip() for piece in text.split("\x00")]
for record in read_records():
    print(json.dumps(keys(record.decode("utf-8"))))
)",
                                          records);
  ASSERT_EQ(expected.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << i;
}

// \w of Python's re for every code point assigned in the interpreter's Unicode version.
TEST(SiteSearchKeys, WordCharactersAreThoseOfPythonRe) {
  std::string ours;
  for (char32_t c = 0; c < 0x110000; ++c) ours += text::is_word(c) ? '1' : '0';
  std::string expected = testing::run_python(R"(
import sys, unicodedata
sys.stdout.write("".join("1" if chr(c).isalnum() or c == 0x5F else "0" if unicodedata.category(chr(c)) != "Cn" else "?"
                         for c in range(0x110000)))
)");
  ASSERT_EQ(expected.size(), ours.size());
  std::size_t differences = 0;
  for (std::size_t c = 0; c < ours.size(); ++c) {
    if (expected[c] != '?' && expected[c] != ours[c] && differences++ < 10) ADD_FAILURE() << std::hex << c;
  }
  EXPECT_EQ(differences, 0U);
}

}  // namespace
}  // namespace pelmora::engine::site
