#include "engine/json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::json {
namespace {

std::string float_text(double value) {
  std::string out;
  append_float(out, value);
  return out;
}

std::string quoted(std::string_view text, bool ensure_ascii) {
  std::string out;
  append_string(out, text, ensure_ascii);
  return out;
}

TEST(JsonWriterTest, FloatsAsPythonRepr) {
  struct Case {
    double value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {1e-5, "1e-05"},
      {0.0001, "0.0001"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1234567890123456.7, "1234567890123456.8"},
      {1.5e300, "1.5e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {NAN, "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(float_text(c.value), c.text);
}

// Random doubles of every magnitude (random bit patterns) and round decimal ones.
TEST(JsonWriterTest, FloatsAgreeWithPython) {
  std::mt19937_64 random(7);
  std::vector<double> values;
  for (int i = 0; i < 200000; ++i) values.push_back(std::bit_cast<double>(random()));
  for (int i = 0; i < 50000; ++i) {
    values.push_back(static_cast<double>(random() % 100000) / std::pow(10.0, static_cast<double>(random() % 25)));
  }
  std::vector<std::string> records;
  for (double value : values) records.emplace_back(reinterpret_cast<const char*>(&value), sizeof value);
  const std::vector<std::string> expected = testing::python_records(R"(
import json, struct
for record in read_records():
    print(json.dumps(struct.unpack('<d', record)[0]))
)",
                                                                    records);
  ASSERT_EQ(expected.size(), values.size());
  int failures = 0;
  for (std::size_t i = 0; i < values.size() && failures < 10; ++i) {
    if (float_text(values[i]) != expected[i]) {
      ++failures;
      ADD_FAILURE() << expected[i] << " written as " << float_text(values[i]);
    }
  }
}

TEST(JsonWriterTest, StringEscapes) {
  struct Case {
    std::string text;
    std::string ascii;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"plain /", R"("plain /")", R"("plain /")"},
      {"\"\\\b\f\n\r\t", R"("\"\\\b\f\n\r\t")", R"("\"\\\b\f\n\r\t")"},
      {std::string("\x00\x1F\x7F", 3), R"("\u0000\u001f\u007f")", "\"\\u0000\\u001f\x7F\""},
      {"\xC3\xA9\xE2\x82\xAC", R"("\u00e9\u20ac")", "\"\xC3\xA9\xE2\x82\xAC\""},
      {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
      {"\xED\xA0\x80x", R"("\ud800x")", "\"\xED\xA0\x80x\""},  // a lone surrogate passes through
  };
  for (const Case& c : cases) {
    EXPECT_EQ(quoted(c.text, true), c.ascii);
    EXPECT_EQ(quoted(c.text, false), c.raw);
  }
  EXPECT_THROW(quoted("\xC3", true), InvalidArgument);
  EXPECT_THROW(quoted("a\xFF", false), InvalidArgument);
  EXPECT_THROW(quoted("\xC0\x80", false), InvalidArgument);
}

// Random strings of characters from every range, lone surrogates included, escaped both ways.
TEST(JsonWriterTest, StringsAgreeWithPython) {
  std::mt19937 random(11);
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0, 0x7F}, {0x80, 0x7FF}, {0x800, 0xFFFF}, {0xD800, 0xDFFF}, {0x10000, 0x10FFFF}, {0x2028, 0x2029}};
  std::vector<std::string> records;
  for (int i = 0; i < 5000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) {
      const auto& [low, high] = ranges[random() % ranges.size()];
      const char32_t c = low + static_cast<char32_t>(random() % (high - low + 1));
      // Generalized UTF-8, by hand: the engine's own encoder is what is under test.
      if (c < 0x80) {
        text += static_cast<char>(c);
      } else if (c < 0x800) {
        text += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      } else if (c < 0x10000) {
        text += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        text += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      }
    }
    records.push_back(text);
  }
  const std::vector<std::string> expected = testing::python_records(R"(
import json
for record in read_records():
    text = record.decode('utf-8', 'surrogatepass')
    for ensure_ascii in (True, False):
        sys.stdout.buffer.write(json.dumps(text, ensure_ascii=ensure_ascii).encode('utf-8', 'surrogatepass') + b'\n')
)",
                                                                    records);
  ASSERT_EQ(expected.size(), 2 * records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(quoted(records[i], true), expected[2 * i]);
    ASSERT_EQ(quoted(records[i], false), expected[2 * i + 1]);
  }
}

TEST(JsonWriterTest, SeparatorsAndStructure) {
  const auto document = [](WriterOptions options) {
    Writer writer(std::move(options));
    writer.begin_object();
    writer.key("b");
    writer.begin_array();
    writer.integer(std::int64_t{-3});
    writer.integer("123456789012345678901234567890");
    writer.number(2.5);
    writer.begin_array();
    writer.end_array();
    writer.begin_object();
    writer.end_object();
    writer.end_array();
    writer.key("\xC3\xA9");
    writer.boolean(true);
    writer.key("n");
    writer.null();
    writer.end_object();
    return writer.text();
  };
  EXPECT_EQ(document({}), R"({"b": [-3, 123456789012345678901234567890, 2.5, [], {}], "\u00e9": true, "n": null})");
  EXPECT_EQ(document({.ensure_ascii = false, .item_separator = ",", .key_separator = ":"}),
            "{\"b\":[-3,123456789012345678901234567890,2.5,[],{}],\"\xC3\xA9\":true,\"n\":null}");

  Writer scalar;
  scalar.string("x");
  EXPECT_EQ(scalar.text(), R"("x")");
  EXPECT_THROW(scalar.null(), InvalidArgument);
}

TEST(JsonWriterTest, MisuseIsRefused) {
  Writer value_without_key;
  value_without_key.begin_object();
  EXPECT_THROW(value_without_key.null(), InvalidArgument);
  Writer key_in_array;
  key_in_array.begin_array();
  EXPECT_THROW(key_in_array.key("a"), InvalidArgument);
  EXPECT_THROW(key_in_array.end_object(), InvalidArgument);
  Writer dangling_key;
  dangling_key.begin_object();
  dangling_key.key("a");
  EXPECT_THROW(dangling_key.end_object(), InvalidArgument);
  Writer bad_integer;
  EXPECT_THROW(bad_integer.integer("1.5"), InvalidArgument);
  EXPECT_THROW(bad_integer.integer("-"), InvalidArgument);
}

}  // namespace
}  // namespace pelmora::engine::json
