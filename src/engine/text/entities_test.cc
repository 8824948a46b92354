/*
 * Checks the character reference decoder mainly against the system Python, whose own results are
 * the expected values. Three tests build a list of inputs, pass it to python_map in one batch, so
 * that one interpreter run serves the whole list, and compare the results by index. The lookup
 * test instead reads names and values straight from Python's table, and the last test uses literal
 * expectations.
 */
#include "engine/text/entities.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::text {
namespace {

using testing::python_map;

// The function has to be called f, the name that python_map's script applies to each input.
const char* const kUnescape = "import html\ndef f(s): return html.unescape(s)";

TEST(TextEntities, TrickyReferencesMatchPython) {
  // Many entries sit on either side of a limit: 1114111 is 0x10FFFF, the last code point, and
  // 1114112 the first number past it; the longest numbers do not fit in 64 bits. The two strings
  // with an explicit length 6 keep their NUL byte, where a plain literal would end.
  const std::vector<std::string> inputs = {
      "", "no references", "&", "&&", "&;", "&amp", "&amp;", "&AMP;", "&ampx", "&amp;x", "&copy=1", "&copy;",
      "&notit;", "&notin;", "&notin", "&noti", "&not", "&no", "&n", "&nbsp", "&nbspx", "&nbsp;x", "&ltx", "&lt",
      "&lt;", "&gt&lt", "&unknown;", "&unknown", "&a", "&ab;", "&ab", "&amp&amp;&amp", "&Aacute", "&aacute;",
      "&aacutex", "&NotEqualTilde;", "&nGt;", "&fjlig;", "&ThickSpace;", "&acE;",
      "&#", "&#;", "&#x", "&#x;", "&#X41;", "&#x41", "&#x41g", "&#65", "&#65;", "&#65a", "&#0;", "&#00;",
      "&#x0;", "&#13;", "&#x0d;", "&#128;", "&#x80;", "&#x81;", "&#x8d;", "&#150;", "&#159;", "&#x9F;",
      "&#1;", "&#8;", "&#9;", "&#10;", "&#11;", "&#12;", "&#14;", "&#31;", "&#127;", "&#160;", "&#xD800;",
      "&#xdfff;", "&#xFDD0;", "&#xFDEF;", "&#xFDF0;", "&#xFFFE;", "&#xFFFF;", "&#x1FFFE;", "&#x10FFFF;",
      "&#x10FFFE;", "&#x110000;", "&#1114111;", "&#1114112;", "&#99999999999999999999999;",
      "&#xffffffffffffffffffffffff;", "&#0000000065;", "&#x0000041;", "&#x1F600;", "&#128512;",
      "a&b c&d;e", "&\tamp;", "&\ramp;", "&amp\r;", "&<amp;", "&#amp;", "&x#amp;", "&\xc3\xa9;",
      "&\xc3\xa9" "amp;", "&amp\xc3\xa9;", "&ampé", "&lt\xc3\xa9", "&" + std::string(31, 'a') + ";",
      "&" + std::string(32, 'a') + ";", "&" + std::string(33, 'a') + ";", "&amp" + std::string(40, 'x'),
      "&ampxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;", "&ampxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx;",
      "&" + std::string(30, 'x') + "\xc3\xa9\xc3\xa9\xc3\xa9;", "&#91;B&#93;", "x&nbsp;&nbsp;y",
      std::string("&amp\0;", 6), std::string("&\0amp;", 6), "&&amp;&", "&amp;amp;", "&;amp;",
  };
  const std::vector<std::string> expected = python_map(kUnescape, inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(html_unescape(inputs[i]), expected[i]) << testing::to_hex(inputs[i]) << " " << inputs[i];
  }
}

// Random texts built from the pieces references are made of.
TEST(TextEntities, RandomTextsMatchPython) {
  // Repeating "&" and ";" makes them likelier to be drawn. Each piece is whole UTF-8, so any
  // concatenation is valid and Python's decoding with "replace" changes nothing.
  const std::vector<std::string> pieces = {
      "&", "&", "&", "#", "x", "X", ";", ";", "0", "1", "9", "12", "65", "a", "f", "F", "g", "amp", "lt", "gt",
      "not", "in", "it", "nbsp", "copy", "quot", "AElig", "Ll", "NotNestedGreater", "Tab", " ", "\t", "\n",
      "\f", "\r", "<", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "D800", "10FFFF", "110000", "ffff",
  };
  // The fixed seed and plain modulo, instead of a library distribution, give the same texts on
  // every run.
  std::mt19937 random(20240611);
  std::vector<std::string> inputs;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = 1 + static_cast<int>(random() % 12);
    for (int j = 0; j < count; ++j) text += pieces[random() % pieces.size()];
    inputs.push_back(text);
  }
  const std::vector<std::string> expected = python_map(kUnescape, inputs);
  // Must stop the test on a mismatch, since the loop below indexes expected by the positions of
  // inputs.
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    ASSERT_EQ(html_unescape(inputs[i]), expected[i]) << testing::to_hex(inputs[i]) << " " << inputs[i];
  }
}

TEST(TextEntities, EveryNamedReferenceMatchesPython) {
  // The names come from Python's table, so this checks the generated table and its lookup end to end.
  const std::string names = testing::run_python(
      "from html.entities import html5\n"
      "import sys\n"
      "sys.stdout.write('\\n'.join('&' + n for n in sorted(html5)))\n");
  std::vector<std::string> inputs;
  for (std::size_t start = 0; start < names.size();) {
    // No newline follows the last name, so find gives npos there and min turns it into the end of
    // the output.
    const std::size_t end = std::min(names.find('\n', start), names.size());
    // The table also has names without ";", and the "Z" makes those go through the prefix rule:
    // "&ampZ" gives "&Z".
    inputs.push_back(names.substr(start, end - start) + "Z");
    start = end + 1;
  }
  // Keeps an empty or truncated table from passing unnoticed.
  EXPECT_GT(inputs.size(), 2000u);
  const std::vector<std::string> expected = python_map(kUnescape, inputs);
  for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_EQ(html_unescape(inputs[i]), expected[i]) << inputs[i];
}

TEST(TextEntities, NamedReferenceLooksUpExactlyTheNameWithItsSemicolon) {
  std::istringstream table(testing::run_python(
      "from html.entities import html5\n"
      "for name, value in sorted(html5.items()):\n"
      "    if name.endswith(';'): print(name[:-1], value.encode().hex())\n"));
  std::size_t names = 0;
  for (std::string name, value; table >> name >> value; ++names) {
    // A missing entry fails here too, as nullopt equals no string.
    EXPECT_EQ(named_reference(name), testing::from_hex(value)) << name;
  }
  EXPECT_GT(names, 2000u);
  EXPECT_EQ(named_reference("semi"), ";");
  // Near misses: "notit" begins with the legacy name "not", which html_unescape would accept as a
  // prefix but an exact lookup must not.
  for (const std::string_view name : {"", "amp;", "ampx", "notit", "Amp", "&amp", "amp\xff", "nbspx"}) {
    EXPECT_FALSE(named_reference(name).has_value()) << name;
  }
}

TEST(TextEntities, InvalidBytesAreCopiedAndCountAsNameCharacters) {
  // Python cannot supply these results: python_map decodes with "replace", which would turn the
  // invalid bytes into U+FFFD.
  EXPECT_EQ(html_unescape("\xff&amp;\xfe"), "\xff&\xfe");
  EXPECT_EQ(html_unescape("&amp\xff;"), "&\xff;");
  // 31 letters and one invalid byte fill the 32 characters of a name; the ";" is then not part of it.
  EXPECT_EQ(html_unescape("&amp" + std::string(27, 'x') + "\xff;"), "&" + std::string(27, 'x') + "\xff;");
}

}  // namespace
}  // namespace pelmora::engine::text
