#include "engine/form/form.h"

#include <gtest/gtest.h>

namespace pelmora::engine::form {
namespace {

// Expected values are those of Python's urllib.parse.
TEST(FormQuote, KeepsOnlyUnreservedCharactersAndWritesBlanksAsPlus) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a b", "a+b"},        {"!/(", "%21%2F%28"},        {"_.-~", "_.-~"},
      {"\u00e9", "%C3%A9"},  {"\u00fc+", "%C3%BC%2B"},    {"a&b=c", "a%26b%3Dc"},
      {{"\0\x7f", 2}, "%00%7F"}, {"\u20ac", "%E2%82%AC"}, {"", ""},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote_plus(text), quoted) << text;
}

TEST(FormQuote, KeepsTheSafeCharactersAndWritesBlanksEscaped) {
  constexpr std::string_view kSafe = ":/?#[]@!$&()*+,;=%-._~";
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"https://h.example/a b?q=%2F&x=\"y\"", "https://h.example/a%20b?q=%2F&x=%22y%22"},
      {"\u00e9'<>", "%C3%A9%27%3C%3E"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(quote(text, kSafe), quoted) << text;
}

TEST(FormUnquote, DecodesEscapesAndReadsInvalidBytesAsReplacement) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a+b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%%41", "%A"},
      {"%C3%A9", "\u00e9"},
      {"%C3", "\ufffd"},
      {"%C3\u00e9", "\ufffd\u00e9"},
      {"%ED%A0%80", "\ufffd\ufffd\ufffd"},
      {"%F0%9F%98%80", "\U0001F600"},
      {"%E2%82", "\ufffd"},
      {"%C0%AF", "\ufffd\ufffd"},
      {"\u00e9%41", "\u00e9A"},
      {"%FF", "\ufffd"},
      // A Python str may hold a lone surrogate (kept as its three bytes): it passes through untouched and does
      // not join the escapes before it.
      {"%ED\xed\xb2\x80", "\ufffd\xed\xb2\x80"},
  };
  for (const auto& [text, decoded] : cases) EXPECT_EQ(unquote_plus(text), decoded) << text;
  // Without the form rule a "+" stays; the escapes decode alike.
  EXPECT_EQ(unquote("a+b%20c%2B"), "a+b c+");
}

TEST(FormDecode, DropsOrKeepsBlankPairsInOrder) {
  EXPECT_EQ(decode("a=1&&b=&c&=d&e=f=g", Blanks::drop),
            (std::vector<Field>{{"a", "1"}, {"", "d"}, {"e", "f=g"}}));
  EXPECT_EQ(decode("a=1&&b=&c&=d&e=f=g", Blanks::keep),
            (std::vector<Field>{{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}, {"e", "f=g"}}));
  EXPECT_EQ(decode("x=%zz+1&x=2", Blanks::drop), (std::vector<Field>{{"x", "%zz 1"}, {"x", "2"}}));
  EXPECT_TRUE(decode("", Blanks::keep).empty());
  EXPECT_TRUE(decode("&&", Blanks::keep).empty());
}

TEST(FormEncode, RoundTripsThroughDecode) {
  std::vector<Field> fields{{"User-Agent", "Mozilla/5.0 (X11)"}, {"!X", "a&b=c+d"}, {"k", ""}, {"\u00e9", "\u20ac"}};
  std::string encoded = encode(fields);
  EXPECT_EQ(encoded, "User-Agent=Mozilla%2F5.0+%28X11%29&%21X=a%26b%3Dc%2Bd&k=&%C3%A9=%E2%82%AC");
  EXPECT_EQ(decode(encoded, Blanks::keep), fields);
  EXPECT_EQ(encode({}), "");
}

}  // namespace
}  // namespace pelmora::engine::form
