#include "engine/text/regex.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "engine/testing/python_oracle.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::text {
namespace {

using testing::from_hex;
using testing::run_python;
using testing::utf8;
using testing::to_hex;

int python_flags(RegexOptions options) { return (options.ignore_case ? 2 : 0) | (options.multiline ? 8 : 0); }

// What the oracle prints for one case: the groups of the first search, the spans of finditer, sub with a
// template that brackets each match, and split (for patterns without groups); "E" when the pattern is bad.
const char* const kDescribe = R"(
import re, sys
def spans(offsets, m):
    out = []
    for g in range(len(m.groups()) + 1):
        s, e = m.span(g)
        out.append('-1:-1' if s < 0 else '%d:%d' % (offsets[s], offsets[e]))
    return ','.join(out)
for line in sys.stdin:
    pattern, flags, text = line.split()
    pattern = bytes.fromhex(pattern[1:]).decode()
    text = bytes.fromhex(text[1:]).decode()
    offsets = [0]
    for ch in text: offsets.append(offsets[-1] + len(ch.encode()))
    try:
        r = re.compile(pattern, int(flags))
    except re.error:
        print('E'); continue
    m = r.search(text)
    found = 'N' if m is None else spans(offsets, m)
    every = ';'.join('%d:%d' % (offsets[m.start()], offsets[m.end()]) for m in r.finditer(text))
    replaced = 'x' + r.sub(lambda m: '<' + m.group(0) + '>', text).encode().hex()
    pieces = '-' if r.groups else ','.join('x' + p.encode().hex() for p in r.split(text))
    print(found, every or '-', replaced, pieces)
)";

std::string spans(const Match& m) {
  std::string out;
  for (std::size_t g = 0; g <= m.group_count(); ++g) {
    if (g) out += ',';
    out += m.matched(g) ? std::to_string(m.start(g)) + ":" + std::to_string(m.end(g)) : "-1:-1";
  }
  return out;
}

std::string describe(const std::string& pattern, RegexOptions options, const std::string& text) {
  std::optional<Regex> regex;
  try {
    regex.emplace(pattern, options);
  } catch (const InvalidArgument&) {
    return "E";
  }
  const std::optional<Match> found = regex->search(text);
  std::string every;
  for (const Match& m : regex->finditer(text)) {
    every += (every.empty() ? "" : ";") + std::to_string(m.start()) + ":" + std::to_string(m.end());
  }
  std::string pieces = "-";
  if (regex->group_count() == 0) {
    pieces.clear();
    for (const std::string& piece : regex->split(text)) pieces += (pieces.empty() ? "x" : ",x") + to_hex(piece);
  }
  return (found ? spans(*found) : "N") + " " + (every.empty() ? "-" : every) + " x" +
         to_hex(regex->sub(text, "<\\g<0>>")) + " " + pieces;
}

struct Case {
  std::string pattern;
  RegexOptions options;
  std::string text;
};

void expect_same_as_python(const std::vector<Case>& cases) {
  std::string input;
  for (const Case& c : cases) {
    input += 'x' + to_hex(c.pattern) + ' ' + std::to_string(python_flags(c.options)) + " x" + to_hex(c.text) + '\n';
  }
  std::istringstream expected(run_python(kDescribe, input));
  std::size_t compared = 0;
  for (const Case& c : cases) {
    std::string line;
    ASSERT_TRUE(std::getline(expected, line));
    EXPECT_EQ(describe(c.pattern, c.options, c.text), line)
        << "pattern " << c.pattern << " flags " << python_flags(c.options) << " text " << c.text;
    ++compared;
  }
  EXPECT_EQ(compared, cases.size());
}

// The patterns the add-on holds, and patterns for the corners of the syntax.
const std::vector<std::string> kPatterns = {
    R"(\[/?(?:B|I|COLOR(?:\s+[^]]*)?|CR|UPPERCASE|LOWERCASE)\])",
    R"(\s+)",
    R"(\s*\((?:Dublado|Legendado|Nacional)(?:\s*[/,]\s*(?:Dublado|Legendado|Nacional))*\))",
    R"(\s+[-–]\s*(?:Dublado|Legendado|Nacional)\s*$)",
    R"((?:opcao|servidor|player)\s*\d*|\d{3,4}p|4k)",
    R"(font-size\s*:\s*(?:x-large|xx-large))",
    R"(_[a-f0-9]{8,}$)",
    R"((?:^|\s-\s)((?:19|20)\d{2})(?:\s-\s|$))",
    R"((?:epis[oó]dio|cap[ií]tulo)\s*(\d+))",
    R"((\d+)\s*[ªa]?\s*temporada|(?:temporada|parte)\s*(\d+))",
    R"(lista(?: completa)? de (?:episodios|capitulos))",
    R"(\s*[-–]\s*Lista (?:Completa )?de\s+)",
    R"((?:epis[oó]dio|cap[ií]tulo)\s*(\d+(?:\s*(?:[/–&-]|até|a|e)\s*\d+)*))",
    R"(\d+)",
    R"(\bparte\s*(\d+))",
    R"(\b(2160p|1080p|720p|480p|4K)\b)",
    R"((\[(?:/?(?:COLOR|I|LIGHT|UPPERCASE|LOWERCASE|CAPITALIZE)|CR|TABS)[^\]]*\]|https?://[^\s\[\]]+))",
    R"(\[/?B\])",
    R"(\b(?:sd|hd|fhd|uhd|[248]k)\b)",
    R"(\d{3,4}p|sd|hd|fhd|uhd|[248]k)",
    R"(\s+[-–]\s+)",
    R"([^\w\s\x00])",
    R"([^\w\s])",
    R"([^\w]+)",
    R"(\bnome\s*:\s*["\']([^"\']+\.txt)["\'])",
    R"(^(.*?)<a\s+[^>]*href=["\']([^"\']+)["\'])",
    R"(WAU_r_c\(\s*['\"]([\d,]+)['\"]\s*,\s*['\"]([a-zA-Z0-9]+)['\"])",
    R"((?:CANAL\s+)?(\d+))",
    R"(\d+(?:\.\d+)*)",
    R"([0-9a-f]{64})",
    R"([a-zA-Z0-9]{4,32})",
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})",
    R"(^\s*★?\s*RC\s*\|\s*)",
    R"(^Assistindo\s*)",
    R"(<[^>]*>)",
    R"(&(#[0-9]+;?|#[xX][0-9a-fA-F]+;?|[^\t\n\f <&#;]{1,32};?))",
    R"([a-z0-9_-]+)",
    // Corners of the syntax.
    R"([]a])", R"([^]a])", R"(a{,2})", R"(a{2,})", R"(a{})", R"(x{a})", R"(a{1,2}?)", R"({)",
    R"((?P<n>[ai])(?P=n))", R"((a)|b)", R"((a)?b)", R"(b\Z)", R"(\x61\u00e9\U0001F600)", R"([\S])",
    R"([^\S])", R"([\Sa])", R"([^\Sa])", R"([\s\d])", R"(\bi\b)", R"([h-j])", R"([^i])", R"(İ)", R"(ı)",
    R"(I)", R"(s)", R"(k)", R"(µ)", R"(σ)", R"([a-z]+)", R"(x*)", R"()", R"(\b)", R"(a|)", R"(\w+)",
    R"(\W)", R"(\d)", R"(\D+)", R"((?<=a)b)", R"((?<!a)b)", R"((?!a).)", R"(a(?#note)b)", R"(\101)",
    R"([\101-\103])", R"((a)\1)", R"(^)", R"($)", R"(^$)", R"(.)", R"(.+$)", R"(^.+)", R"(\.)", R"(\-)",
    R"([\b])", R"(\t|\n|\v|\f|\r|\a)", R"([.*+?])", R"(#)", R"( )", R"(\A\w)", R"(\B)", R"(a++)",
    R"((?>a+)b)", R"((?(1)a|b))", R"((a)(?(1)b|c))", R"(\q)", R"([a)", R"(a{3,2})", R"(*)",
};

const std::vector<std::string> kTexts = {
    "", "x", "Filme - Dublado", "Filme (Dublado/Legendado) – Nacional", "Filme (dublado, LEGENDADO)",
    "Episódio 12", "EPISÓDIO 3 a 5 - Parte 2", "CAPÍTULO 1 e 2 até 4", "Capitulo 7/8", "1ª Temporada",
    "temporada 2", "Parte 3", "2019 - Filme", "Filme - 2020", "Filme 2020", "Título 1080P", "4K HDR 720p",
    "[B]x[/B]", "[COLOR red]x[/COLOR]", "[COLORred][color=x][/color y]", "a[CR]b", "[ /B] [b]", "[I]i[/i]",
    "font-size: x-large", "FONT-SIZE :XX-LARGE;", "nome: 'lista.txt' nome:\"b.txt\"", "WAU_r_c('1,234', \"abc\")",
    "<a href='x'>y</a>", "t\n<A class=\"c\"\nHREF=\"u\">b</a> <a href=v>\nz<a href=\"w\">", "x\n", "\n", "a\nb\n",
    "\xc4\xb0stanbul \xc4\xb1 i I", "DUBLADO dublado Dublad\xc4\xb0", "\xc2\xa0" "Dublado\xc2\xa0", "a\x1c" "b\x1f",
    "a\xe2\x80\xa8" "b", "\xd9\xa3\xd9\xa4 \xef\xbc\x91\xef\xbc\x92\xef\xbc\x93p", "\xc5\xbf \xe2\x84\xaa \xc2\xb5 \xcf\x82",
    "_abc123def456", "abc_deadbeef99\n", "opcao 2", "servidor3", "PLAYER", "1080p", "sd hd fhd uhd 2k 8K 4kx",
    "https://x.example/a b[c]", "1.2.3", "1..2", "2024-01-02T03:04:05", "\xe2\x98\x85 RC | x", "Assistindo  x",
    "a-b a \xe2\x80\x93 b a - b", "\xc3\xa9\xc3\xa9" "aa\xc3\xa9", "aab ab b", "ai ii aa", "&amp;&#65&lt x&notit;",
    std::string("x\0y", 3), "]a]", "a{,2}aaa{}", "\xf0\x9f\x98\x80 x\xc3\xa9\xf0\x9f\x98\x80", "A\x08" "B",
    "\t\n\v\f\r\a", "sabc-123_x", "#  .*", "kK\xe2\x84\xaa",
};

TEST(TextRegex, PatternsMatchPythonOnTexts) {
  std::vector<Case> cases;
  for (const std::string& pattern : kPatterns) {
    for (const RegexOptions options : {RegexOptions{}, RegexOptions{true, false}, RegexOptions{true, true}}) {
      for (const std::string& text : kTexts) cases.push_back({pattern, options, text});
    }
  }
  expect_same_as_python(cases);
}

// Which code points single-character patterns match, over all of Unicode, compared with Python: each
// pattern runs over one text that holds every code point in order.
void expect_same_classes_as_python(const std::vector<std::string>& patterns, RegexOptions options) {
  std::string script = "import re\ntext = ''.join(chr(c) for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF)\n";
  for (const std::string& pattern : patterns) {
    script += "print(' '.join(str(ord(m.group())) for m in re.finditer(bytes.fromhex('" + to_hex(pattern) +
              "').decode(), text, " + std::to_string(python_flags(options)) + ")))\n";
  }
  std::istringstream python(run_python(script));
  std::string text;
  for (char32_t c = 0; c < 0x110000; ++c) {
    if (c < 0xD800 || c > 0xDFFF) append_utf8(text, c);
  }
  for (const std::string& pattern : patterns) {
    std::string line;
    std::getline(python, line);
    std::istringstream numbers(line);
    std::vector<char32_t> expected;
    for (unsigned c; numbers >> c;) expected.push_back(c);
    std::vector<char32_t> actual;
    for (const Match& m : Regex(pattern, options).finditer(text)) {
      std::size_t pos = m.start();
      actual.push_back(decode_utf8(text, pos));
      EXPECT_EQ(pos, m.end()) << pattern;
    }
    EXPECT_EQ(actual, expected) << pattern;
  }
}

TEST(TextRegex, ClassesMatchPythonForEveryCodePoint) {
  expect_same_classes_as_python({R"(\s)", R"(\S)", R"([\s])", R"([^\s])", R"([\S])", R"([^\S])", R"([\Sa])",
                                 R"([^\Sa])", R"(\d)", R"(\D)", R"(\w)", R"(\W)", R"([^\w\s\x00])", R"(.)"},
                                {});
  expect_same_classes_as_python({R"([a-z])", R"([^a-z])", R"([h-j])", R"([^i])", R"([ªa])", R"(\w)", R"([^]])",
                                 R"([\u0390-\u03b0])", R"(\ufb06)"},
                                {.ignore_case = true});
}

TEST(TextRegex, WordBoundariesFollowPythonsWordCharacters) {
  // \b decides by \w on both sides; every code point between two letters, alone and next to a space.
  std::vector<Case> cases;
  for (char32_t c : {U'a', U'_', U'5', U'\u00e9', U'\u0663', U'\u00b2', U'\u2167', U'\u0301', U'\u200d',
                     U'\u00aa', U'-', U'\u00a0', U'\u3007', U'\U0001d7d8'}) {
    for (const std::string& pattern : {std::string(R"(\b)"), std::string(R"(\B)"), std::string(R"(\b\w+\b)")}) {
      cases.push_back({pattern, {}, utf8(c)});
      cases.push_back({pattern, {}, "x" + utf8(c) + "y z" + utf8(c)});
    }
  }
  expect_same_as_python(cases);
}

// Case-insensitive comparison of single letters: each cased code point against its case partners, as
// Python computes them (its lower-case groups and extra cases) and as the library's case data gives them.
TEST(TextRegex, IgnoreCaseComparesLettersAsPython) {
  std::istringstream python(run_python(R"(
import re, sys
from re._casefix import _EXTRA_CASES
groups = {}
for c in range(0x110000):
    if 0xD800 <= c <= 0xDFFF: continue
    groups.setdefault(ord(chr(c).lower()) if len(chr(c).lower()) == 1 else c, set()).add(c)
out = []
for c in range(0x110000):
    if 0xD800 <= c <= 0xDFFF: continue
    s = chr(c)
    if s.lower() == s and s.upper() == s and c not in groups: continue
    lo = ord(s.lower()) if len(s.lower()) == 1 else c
    partners = set(groups.get(lo, ())) | {c}
    for k in _EXTRA_CASES.get(lo, ()): partners |= groups.get(k, {k})
    for u in (s.upper(), s.title(), s.casefold(), s.lower()):
        if len(u) == 1: partners.add(ord(u))
    if partners == {c}: continue
    r = re.compile(re.escape(s), re.I)
    out.append('%d %s' % (c, ' '.join('%d:%d' % (t, bool(r.fullmatch(chr(t)))) for t in sorted(partners))))
sys.stdout.write('\n'.join(out))
)"));
  std::size_t letters = 0;
  for (std::string line; std::getline(python, line); ++letters) {
    std::istringstream fields(line);
    unsigned c;
    fields >> c;
    const Regex regex("\\U" + [c] {
      char hex[9];
      std::snprintf(hex, sizeof hex, "%08X", c);
      return std::string(hex);
    }(), {.ignore_case = true});
    for (std::string pair; fields >> pair;) {
      const unsigned t = static_cast<unsigned>(std::stoul(pair.substr(0, pair.find(':'))));
      const bool expected = pair.back() == '1';
      EXPECT_EQ(regex.fullmatch(utf8(t)).has_value(), expected) << std::hex << "U+" << c << " against U+" << t;
    }
  }
  EXPECT_GT(letters, 2500u);
}

TEST(TextRegex, RefusesInlineFlagsAndBadPatterns) {
  for (const char* pattern : {"(?i)a", "(?x)a", "(?s:a)", "(", "[a", "\\q", "a{3,2}", "*", "\\N{DASH}", "(?P<1>a)",
                              "\\x4", "\\u12", "[z-a]", "[\\w-z]", "(?<x)"}) {
    EXPECT_THROW(Regex{pattern}, InvalidArgument) << pattern;
  }
}

TEST(TextRegex, SubTemplatesMatchPython) {
  const std::vector<std::string> templates = {
      "\\1", "\\g<1>", "\\g<0>", "\\g<word>", "[\\2]", "\\\\", "\\n\\t\\b", "\\101", "\\0", "\\01x", "\\-",
      "a\\&b", "\\g<01>", "\\12", "\\3", "\\g<nope>", "\\g<1", "\\g<-1>", "\\q", "x\\", "\\400", "\\18", "é\\1é",
  };
  std::ostringstream script;
  script << "import re, sys\nr = re.compile(r'(?P<word>a)(b)?')\n";
  for (const std::string& t : templates) {
    script << "try: print(r.sub(bytes.fromhex('" << to_hex(t)
           << "').decode(), 'xab a\\u00e9').encode().hex() or '-')\nexcept (re.error, IndexError): print('E')\n";
  }
  std::istringstream python(run_python(script.str()));
  const Regex regex("(?P<word>a)(b)?");
  for (const std::string& t : templates) {
    std::string expected;
    std::getline(python, expected);
    std::string actual;
    try {
      actual = to_hex(regex.sub("xab a\xc3\xa9", t));
      if (actual.empty()) actual = "-";
    } catch (const InvalidArgument&) {
      actual = "E";
    }
    EXPECT_EQ(actual, expected) << t;
  }
}

TEST(TextRegex, SubWithFunctionAndCount) {
  const Regex digits("\\d+");
  EXPECT_EQ(digits.sub("a1b22c333", [](const Match& m) { return "<" + std::string(m.group()) + ">"; }),
            "a<1>b<22>c<333>");
  EXPECT_EQ(digits.sub("a1b22c333", "#", 2), "a#b#c333");
  EXPECT_EQ(Regex("x*").sub("abxd", "-"), "-a-b--d-");
  EXPECT_EQ(Regex("\\s+[-–]\\s+").split("a - b – c-d", 1), (std::vector<std::string>{"a", "b – c-d"}));
  EXPECT_THROW(Regex("(a)").split("a"), InvalidArgument);
}

TEST(TextRegex, MatchAnchorsAtPositionAndReportsGroups) {
  const Regex regex("(?P<season>\\d+)?x(\\d+)");
  const std::optional<Match> m = regex.search("ep x12 3x4", 2);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), "x12");
  EXPECT_FALSE(m->matched(1));
  EXPECT_EQ(m->start(1), Match::npos);
  EXPECT_EQ(m->group("season"), "");
  EXPECT_EQ(m->group(2), "12");
  EXPECT_EQ(m->start(2), 4u);
  EXPECT_EQ(m->group_index("season"), 1u);
  EXPECT_THROW(m->group("episode"), InvalidArgument);
  EXPECT_THROW(m->group(3), InvalidArgument);

  EXPECT_FALSE(regex.match("ep x12"));
  EXPECT_EQ(regex.match("ep x12", 3)->group(), "x12");
  EXPECT_FALSE(regex.fullmatch("3x4 "));
  EXPECT_EQ(regex.fullmatch("3x4")->group("season"), "3");
  EXPECT_EQ(Regex("a|ab").fullmatch("ab")->group(), "ab");
  // "^" does not match at a search position that is not the start of the text, as in Python.
  EXPECT_FALSE(Regex("^x").search("ax", 1));
  EXPECT_TRUE(Regex("\\bx").search("ax", 1) == std::nullopt);
}

TEST(TextRegex, InvalidUtf8IsNeverMatchedAndCopied) {
  const Regex any(".");
  std::vector<std::size_t> starts;
  for (const Match& m : any.finditer("a\xff\xc3\xa9\xe2\x82z")) starts.push_back(m.start());
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 2, 6}));
  EXPECT_EQ(Regex("\\s+").sub("a \xff  b\xfe", "_"), "a_\xff_b\xfe");
  // A match that ends before a stray continuation byte: the next search starts past the invalid bytes.
  EXPECT_EQ(Regex("\\[B\\]").sub("[B]\x9d\x80[B]x[B]\x80", ""), "\x9d\x80x\x80");
  EXPECT_FALSE(Regex("\\xff").search("\xff"));  // \xff is the character ÿ, never a raw byte
  // A match that ends before an invalid byte does not end the text.
  EXPECT_FALSE(Regex("\\d+").fullmatch("22\xfe"));
  EXPECT_FALSE(Regex("\\d+").fullmatch("1 22\xfe", 2));
  EXPECT_THROW(any.search("\xc3\xa9", 1), InvalidArgument);
  EXPECT_THROW(any.search("ab", 3), InvalidArgument);
  EXPECT_THROW(Regex("\xff"), InvalidArgument);
}

// Checks of a text's UTF-8 made through RegexText's seam, counted.
std::size_t utf8_checks = 0;
bool counted_utf8_check(std::string_view text) {
  ++utf8_checks;
  return is_valid_utf8(text);
}

TEST(TextRegex, PositionedSearchesOverOneTextCheckItOnce) {
  const Regex number("\\d+");
  std::string valid;
  for (int i = 0; i < 200; ++i) valid += "é" + std::to_string(i) + " ";
  for (const std::string& text : std::vector<std::string>{valid, "1\xff 22\xfe\xc3 333 \xe2\x82 4"}) {
    std::vector<std::string> expected;
    for (const Match& m : number.finditer(text)) expected.emplace_back(m.group());
    utf8_checks = 0;
    const RegexText subject(text, &counted_utf8_check);
    std::vector<std::string> found;
    for (std::optional<Match> m = number.search(subject); m; m = number.search(subject, m->end())) {
      found.emplace_back(m->group());
      EXPECT_EQ(number.match(subject, m->start())->group(), m->group());
      EXPECT_EQ(number.fullmatch(subject, m->start()).has_value(), m->end() == text.size());
    }
    EXPECT_EQ(found, expected);
    EXPECT_GT(found.size(), 3u);
    EXPECT_EQ(utf8_checks, 1u);
  }
}

TEST(TextRegex, RunawayPatternsStopWithLimitExceeded) {
  EXPECT_THROW(Regex("(a+)+$").search(std::string(40, 'a') + "b"), LimitExceeded);
  std::string long_text;
  for (int i = 0; i < 1000000; ++i) long_text += "ab";
  long_text += "c";
  // Each repetition of a group keeps a backtracking frame: two million of them exceed the memory bound,
  // while a repeated class needs none.
  EXPECT_THROW(Regex("(?:(a)|b)*c").search(long_text), LimitExceeded);
  EXPECT_EQ(Regex("[ab]*c").search(long_text)->end(), long_text.size());
}

}  // namespace
}  // namespace pelmora::engine::text
