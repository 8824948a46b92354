#include "engine/text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::text {
namespace {

// Whether every code point of bytes decodes as valid, and the code points.
std::string describe(std::string_view bytes, Surrogates surrogates) {
  std::string out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    bool valid;
    const char32_t c = decode_utf8(bytes, pos, valid, surrogates);
    if (!valid) return "invalid";
    out += std::to_string(c) + " ";
  }
  return out;
}

// Strict UTF-8 and generalized UTF-8 (surrogates allowed) against Python's codec without and with
// errors="surrogatepass".
TEST(TextUtf8, SurrogatesDecodeOnlyWhenAllowed) {
  const std::vector<std::string> inputs = {
      "a",            "\xed\x9f\xbf", "\xed\xa0\x80", "\xed\xbf\xbf", "\xee\x80\x80", "\xed\xa0",
      "\xed\xa0\x80\xed\xb0\x80",     "x\xed\xb2\xa9y", "\xed\xc0\x80", "\xf4\x8f\xbf\xbf", "\xf4\x90\x80\x80",
      "\xe0\x9f\xbf", "\xc0\x80",     "\xef\xbf\xbd",
  };
  const std::vector<std::string> expected = testing::python_records(R"(
for record in read_records():
    for errors in ('strict', 'surrogatepass'):
        try:
            print(''.join('%d ' % ord(c) for c in record.decode('utf-8', errors)))
        except UnicodeDecodeError:
            print('invalid')
)",
                                                                    inputs);
  ASSERT_EQ(expected.size(), 2 * inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(describe(inputs[i], Surrogates::kRefused), expected[2 * i]) << testing::to_hex(inputs[i]);
    EXPECT_EQ(describe(inputs[i], Surrogates::kAllowed), expected[2 * i + 1]) << testing::to_hex(inputs[i]);
  }
  // A surrogate written out reads back.
  std::string encoded;
  append_utf8(encoded, 0xDC29);
  EXPECT_EQ(encoded, "\xed\xb0\xa9");
  EXPECT_EQ(describe(encoded, Surrogates::kAllowed), "56361 ");
  // Whole texts: checked and repaired either way.
  EXPECT_FALSE(is_valid_utf8("a\xed\xa0\x80"));
  EXPECT_TRUE(is_valid_utf8("a\xed\xa0\x80", Surrogates::kAllowed));
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80\xff"), "\ufffd\ufffd\ufffd\ufffd");
  EXPECT_EQ(to_valid_utf8("\xed\xa0\x80\xff", Surrogates::kAllowed), "\xed\xa0\x80\ufffd");
}

}  // namespace
}  // namespace pelmora::engine::text
