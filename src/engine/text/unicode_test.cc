#include "engine/text/unicode.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"
#include "engine/text/utf8.h"
#include "engine/text/whitespace.h"

namespace pelmora::engine::text {
namespace {

using testing::python_map;
using testing::run_python;
using testing::utf8;

TEST(TextUnicode, IsSpaceMatchesPythonForEveryCodePoint) {
  std::istringstream python(run_python(
      "print(' '.join(str(c) for c in range(0x110000) if chr(c).isspace()))\n"));
  std::vector<char32_t> expected;
  for (unsigned c; python >> c;) expected.push_back(c);
  std::vector<char32_t> actual;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (is_space(c)) actual.push_back(c);
  }
  EXPECT_EQ(actual, expected);
}

TEST(TextUnicode, InvalidUtf8ReadsAsPythonDecodesWithReplacement) {
  const std::vector<std::string> inputs = {
      "plain",         "\xff",          "a\x80z",        "\xc3",           "\xc3(",        "\xe2\x82",
      "\xe2\x82\xac",  "\xe2\x28\xa1",  "\xed\xa0\x80",  "\xf0\x9f\x98",    "\xf0\x9f\x98\x80", "\xf4\x90\x80\x80",
      "\xc0\xaf",      "\xe0\x80\xaf",  "\xf8\x88\x80\x80\x80", "\xef\xbf\xbd", "\xf0\x90\x28\xbc", "x\xe1\x80\xe1\x80y",
  };
  const std::vector<std::string> expected = python_map("def f(s): return s", inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(to_valid_utf8(inputs[i]), expected[i]) << testing::to_hex(inputs[i]);
    EXPECT_EQ(is_valid_utf8(inputs[i]), expected[i] == inputs[i]) << testing::to_hex(inputs[i]);
    EXPECT_EQ(nfkd(inputs[i]), nfkd(expected[i])) << testing::to_hex(inputs[i]);
    EXPECT_EQ(length(inputs[i]), length(expected[i])) << testing::to_hex(inputs[i]);
  }
}

// Texts that exercise every white-space character, with words, invalid bytes and NUL between them.
std::vector<std::string> whitespace_samples() {
  std::vector<std::string> samples = {"", " ", "word", "  two  words  ", "\x1c\x1d\x1e\x1f" "a\x1f",
                                      "a\xc2\xa0" "b", "\xe2\x80\xa8x\xe2\x80\xa9", std::string("a\0b \0", 5)};
  std::string all = "x";
  for (const CodeRange& range : {CodeRange{0x09, 0x0D}, {0x1C, 0x20}, {0x85, 0x85}, {0xA0, 0xA0},
                                 {0x1680, 0x1680}, {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F},
                                 {0x205F, 0x205F}, {0x3000, 0x3000}, {0x180E, 0x180E}, {0x200B, 0x200B},
                                 {0xFEFF, 0xFEFF}}) {
    for (char32_t c = range.first; c <= range.last; ++c) {
      samples.push_back(utf8(c) + "a" + utf8(c) + utf8(c) + "b" + utf8(c));
      all += utf8(c) + "y";
    }
  }
  samples.push_back(all);
  return samples;
}

TEST(TextUnicode, StripSplitAndCollapseMatchPython) {
  const std::vector<std::string> samples = whitespace_samples();
  const auto stripped = python_map("def f(s): return s.strip()", samples);
  const auto words = python_map("def f(s): return '|'.join(s.split())", samples);
  const auto collapsed = python_map("def f(s): return ' '.join(s.split())", samples);
  const auto edges = python_map("def f(s): return s.strip(' -\\u2013:/\\u2022')", samples);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(strip(samples[i]), stripped[i]) << testing::to_hex(samples[i]);
    std::string joined;
    for (const std::string_view word : split(samples[i])) joined += (joined.empty() ? "" : "|") + std::string(word);
    EXPECT_EQ(joined, words[i]) << testing::to_hex(samples[i]);
    EXPECT_EQ(collapse_whitespace(samples[i]), collapsed[i]) << testing::to_hex(samples[i]);
    EXPECT_EQ(strip(samples[i], " -\xe2\x80\x93:/\xe2\x80\xa2"), edges[i]) << testing::to_hex(samples[i]);
  }
}

TEST(TextUnicode, StripWithCharactersRemovesOnlyThoseRuns) {
  const std::string_view edges = " -\xe2\x80\x93:/\xe2\x80\xa2";
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  for (const Case& c : std::vector<Case>{
           {"- \xe2\x80\x93" "Filme: /", "Filme"},
           {"\xe2\x80\xa2\xe2\x80\xa2", ""},
           {"a - b", "a - b"},
           {"\xe2\x80\x94x\xe2\x80\x94", "\xe2\x80\x94x\xe2\x80\x94"},  // em dash is not an edge character
           {"\t-x-\t", "\t-x-\t"},
           {"-\xff-", "\xff"},  // an invalid byte is never stripped, its neighbours are
       }) {
    EXPECT_EQ(strip(c.text, edges), c.expected) << c.text;
  }
}

TEST(TextUnicode, TransformsReadInvalidBytesAsReplacementCharacter) {
  EXPECT_EQ(nfkd("a\xff\xc3\xa9"), "a\xef\xbf\xbd" "e\xcc\x81");
  EXPECT_EQ(casefold("\xe2\x82\xc3\x9f"), "\xef\xbf\xbdss");
  EXPECT_EQ(upper("\x80\xc3\x9f"), "\xef\xbf\xbdSS");
  EXPECT_EQ(lower("\x80\xc3\x9c"), "\xef\xbf\xbd\xc3\xbc");
  EXPECT_EQ(drop_combining_marks("e\xcc\x81\xcc"), "e\xef\xbf\xbd");
  EXPECT_EQ(length("a\xe2\x82\xac\xff\xf0\x9f\x98"), 4u);
  EXPECT_EQ(nfkd(std::string("a\0b", 3)), std::string("a\0b", 3));  // NUL separates batched titles
}

TEST(TextUnicode, CaseMappingsUseFullAndSpecialCasings) {
  struct Case {
    std::string_view text;
    std::string_view folded;
    std::string_view upper;
  };
  for (const Case& c : std::vector<Case>{
           {"Stra\xc3\x9f" "e", "strasse", "STRASSE"},
           {"\xc5\x89", "\xca\xbcn", "\xca\xbcN"},                       // ŉ
           {"\xef\xac\x81", "fi", "FI"},                                  // ﬁ ligature
           {"\xc4\xb0", "i\xcc\x87", "\xc4\xb0"},                         // İ
           {"\xc4\xb1", "\xc4\xb1", "I"},                                 // ı
           {"\xe1\xba\x9e", "ss", "\xe1\xba\x9e"},                        // ẞ
           {"\xce\xa3\xcf\x82", "\xcf\x83\xcf\x83", "\xce\xa3\xce\xa3"},  // Σς
           {"A\xc3\xa7\xc3\xa3o", "a\xc3\xa7\xc3\xa3o", "A\xc3\x87\xc3\x83O"},
       }) {
    EXPECT_EQ(casefold(c.text), c.folded) << c.text;
    EXPECT_EQ(upper(c.text), c.upper) << c.text;
  }
}

// str.lower's special casing of İ and its final-sigma rule, in the contexts that decide it: a cased letter
// before (case-ignorable code points such as "'" and U+0345 skipped), none after, invalid bytes and
// non-letters ending a context.
TEST(TextUnicode, LowerMatchesPythonInSigmaContexts) {
  const std::vector<std::string> texts = {
      "\xc4\xb0STANBUL", "\xce\xa3", "A\xce\xa3", "A\xce\xa3" "b", "A'\xce\xa3", "A\xce\xa3'", "A\xce\xa3'b",
      "\xce\xa3\xce\xa3\xce\xa3", "A\xce\xa3.\xce\xa3 \xce\xa3", "1\xce\xa3", "\xca\xb0\xce\xa3", "A\xce\xa3\xca\xb0",
      "\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\x9f\xce\x94\xce\x9f\xce\xa3.", "A\xcd\x85\xce\xa3", "A\xff\xce\xa3",
      "A\xce\xa3\xff" "b", "A\xce\xa3\xe2\x80\x8b\xe2\x80\x8b" "b", "\xe1\xbe\xbc\xce\xa3", "",
  };
  const std::vector<std::string> expected = python_map("def f(s): return s.lower()", texts);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(lower(texts[i]), expected[i]) << testing::to_hex(texts[i]);
}

// The code points that the final-sigma rule skips or takes for a cased letter, over all of Unicode: each
// code point c stands before a sigma alone, between "A" and a sigma, and after "A" and a sigma before "b".
TEST(TextUnicode, LowerSigmaContextMatchesPythonForEveryCodePoint) {
  std::string text;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const std::string s = utf8(c);
    text += s + "\xce\xa3\n" "A" + s + "\xce\xa3\n" "A\xce\xa3" + s + "b\n";
  }
  const std::string expected = run_python(
      "import sys\n"
      "text = ''.join(chr(c) + '\\u03a3\\nA' + chr(c) + '\\u03a3\\nA\\u03a3' + chr(c) + 'b\\n'\n"
      "               for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)\n"
      "sys.stdout.buffer.write(text.lower().encode('utf-8'))\n");
  const std::string actual = lower(text);
  if (actual == expected) return;
  std::istringstream actual_lines(actual), expected_lines(expected), input_lines(text);
  int failures = 0;
  for (std::string a, e, in; std::getline(expected_lines, e) && failures < 10;) {
    std::getline(actual_lines, a);
    std::getline(input_lines, in);
    if (a != e) {
      ++failures;
      ADD_FAILURE() << testing::to_hex(in) << " gives " << testing::to_hex(a) << ", Python " << testing::to_hex(e);
    }
  }
  EXPECT_GT(failures, 0) << "the texts differ only in length";
}

// Compares one operation with Python for every assigned code point (private use left out) and for the
// comparison-key pipeline (NFKD, then the combining filter, then case folding, as separate passes). The
// library's Unicode version may be older than Python's: a code point that the library does not know at all
// may differ, and the test lists how many did.
TEST(TextUnicode, OperationsMatchPythonForEveryCodePoint) {
  std::istringstream python(run_python(
      "import unicodedata, sys\n"
      "def h(s): return s.encode('utf-8').hex() or '-'\n"
      "out = []\n"
      "for c in range(0x110000):\n"
      "    if 0xD800 <= c <= 0xDFFF: continue\n"
      "    s = chr(c)\n"
      "    if unicodedata.category(s) in ('Cn', 'Co'): continue\n"
      "    d = unicodedata.normalize('NFKD', s)\n"
      "    m = ''.join(x for x in s if unicodedata.combining(x) == 0)\n"
      "    k = ''.join(x for x in d if unicodedata.combining(x) == 0).casefold()\n"
      "    out.append('%d %s %s %s %s %s %s' % (c, h(d), h(m), h(s.casefold()), h(s.upper()), h(k), h(s.lower())))\n"
      "sys.stdout.write('\\n'.join(out))\n"));
  const auto field = [](const std::string& hex) { return hex == "-" ? std::string() : testing::from_hex(hex); };
  std::size_t compared = 0;
  std::vector<char32_t> unknown_to_library;
  for (std::string line; std::getline(python, line); ++compared) {
    std::istringstream fields(line);
    unsigned code;
    std::string decomposed, unmarked, folded, uppered, key, lowered;
    fields >> code >> decomposed >> unmarked >> folded >> uppered >> key >> lowered;
    const std::string s = utf8(code);
    const std::string actual_key = casefold(drop_combining_marks(nfkd(s)));
    const bool same = nfkd(s) == field(decomposed) && drop_combining_marks(s) == field(unmarked) &&
                      casefold(s) == field(folded) && actual_key == field(key);
    EXPECT_EQ(upper(s), field(uppered)) << "U+" << std::hex << code;  // generated from Python: always equal
    EXPECT_EQ(lower(s), field(lowered)) << "U+" << std::hex << code;  // likewise
    if (same) continue;
    if (utf8proc_category(static_cast<utf8proc_int32_t>(code)) == UTF8PROC_CATEGORY_CN) {
      unknown_to_library.push_back(code);
    } else {
      ADD_FAILURE() << "U+" << std::hex << code << " differs from Python";
    }
  }
  EXPECT_GT(compared, 140000u);
  std::cout << "[ INFO ] utf8proc " << utf8proc_unicode_version() << ": " << unknown_to_library.size()
            << " code points unknown to it differ from Python\n";
}

// The comparison key of mixed texts (ASCII, Latin with and without marks, other scripts, white space of
// every kind, invalid bytes) is what Python makes of them.
TEST(TextUnicode, ComparisonKeyMatchesPython) {
  const char* pieces[] = {"A", "z", " ", "\t", "\x1c", "\u0085", "\u00a0", "\u00c9", "\u00df", "\u0130", "\u0149",
                          "\u01c4", "\u0301", "\u0327", "\u1e9e", "\u2163", "\u3000", "\ufb01", "\xff", "\xc3",
                          "\u03a3", "\u0249", "\u0250", "\U0001d400"};
  std::mt19937 random(3);
  std::vector<std::string> texts;
  for (int k = 0; k < 3000; ++k) {
    std::string text;
    for (int n = random() % 10; n > 0; --n) text += pieces[random() % std::size(pieces)];
    texts.push_back(text);
  }
  // Every code point whose piece comes from the generated Latin table, alone and between letters.
  for (char32_t code = 0x80; code < 0x250; ++code) {
    std::string one;
    append_utf8(one, code);
    texts.push_back(one);
    texts.push_back("x" + one + "Y");
  }
  const auto expected = python_map(
      "import unicodedata\n"
      "def f(s):\n"
      "    d = unicodedata.normalize('NFKD', s)\n"
      "    return ' '.join(''.join(x for x in d if unicodedata.combining(x) == 0).casefold().split())\n",
      texts);
  for (std::size_t k = 0; k < texts.size(); ++k) EXPECT_EQ(comparison_key(texts[k]), expected[k]) << texts[k];
}

TEST(TextUnicode, LengthCountsCodePoints) {
  EXPECT_EQ(length(""), 0u);
  EXPECT_EQ(length("abc"), 3u);
  EXPECT_EQ(length("A\xc3\xa7\xc3\xa3o \xf0\x9f\x98\x80"), 6u);
}

}  // namespace
}  // namespace pelmora::engine::text
