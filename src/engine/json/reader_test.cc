/*
 * Runs the reader on fixed documents and on 30000 random texts, and checks its events, error
 * messages and positions against Python's json.loads. transcript() feeds a text through a Reader
 * and straight on into a Writer, so that a whole reading becomes one string; python_transcripts()
 * makes the same string in Python, and equal strings mean equal readings. The first tests look at
 * single events or pin transcripts by hand, and the last one compares generated texts in three
 * modes. Since transcripts pass through the writer, a mismatch can come from the writer as well as
 * from the reader.
 */
#include "engine/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"
#include "engine/json/writer.h"

namespace pelmora::engine::json {
namespace {

// Whether text holds a surrogate in generalized UTF-8 (ED A0..BF ..).
bool holds_surrogate(std::string_view text) {
  // The bound is i + 1 < size rather than i < size - 1, which would wrap around for an empty text.
  // ED followed by 80..9F is an ordinary character (U+D000 to U+D7FF), so the second byte decides.
  // ED is never a continuation byte, so the scan cannot match in the middle of a character.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\xED' && static_cast<unsigned char>(text[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// The document rewritten as JSON that keeps every member of every object, in order (an object becomes
// {"o": [[key, value], ...]}), which Python's object_pairs_hook can produce too; or "ERR msg|pos|line|col"
// for a decoding error and "ENC" for text that is not UTF-8.
std::string transcript(std::string_view text, ReaderOptions options = {}) {
  try {
    // Stands inside the try because the constructor already checks the encoding and throws
    // EncodingError before there is any event.
    Reader reader(text, options);
    Writer writer;
    std::vector<bool> in_object;
    Event event;
    while (reader.next(event)) {
      // The flag must tell exactly when a string holds a surrogate.
      if (event.has_surrogates != holds_surrogate(event.text)) return "surrogate flag wrong";
      // Stays true for events that complete a value: scalars and the ends of containers. Begin
      // events and keys clear it, because their value is still to come.
      bool value_done = true;
      switch (event.token) {
        case Token::BeginObject:
          writer.begin_object();
          writer.key("o");
          writer.begin_array();
          in_object.push_back(true);
          value_done = false;
          break;
        case Token::BeginArray:
          writer.begin_array();
          in_object.push_back(false);
          value_done = false;
          break;
        case Token::EndObject:
          // Closes the list of pairs, then the {"o": ...} wrapper. The pop comes before the check
          // below the switch, which must ask about the container around this object and not about
          // the object itself.
          writer.end_array();
          writer.end_object();
          in_object.pop_back();
          break;
        case Token::EndArray:
          writer.end_array();
          in_object.pop_back();
          break;
        case Token::Key:
          // Opens the [key, value] pair. It stays open while the value is written, however deeply
          // that nests, and is closed below the switch.
          writer.begin_array();
          writer.string(event.text);
          value_done = false;
          break;
        case Token::String:
          writer.string(event.text);
          break;
        case Token::Integer:
          // Python's int() reads "-0" as 0.
          writer.integer(event.text == "-0" ? std::string_view("0") : event.text);
          break;
        case Token::Float:
          writer.number(event.number);
          break;
        case Token::True:
          writer.boolean(true);
          break;
        case Token::False:
          writer.boolean(false);
          break;
        case Token::Null:
          writer.null();
          break;
      }
      // For {"a": [1]}, the 1 closes nothing because the innermost container is the array;
      // EndArray pops it, the object is innermost again, and the pair is closed, giving {"o":
      // [["a", [1]]]}.
      if (value_done && !in_object.empty() && in_object.back()) writer.end_array();  // the member's pair
    }
    return "OK " + writer.text();
  } catch (const DecodeError& error) {
    // Only decoding and encoding errors become text. LimitExceeded passes through to the caller,
    // which the nesting test relies on.
    return "ERR " + error.message() + "|" + std::to_string(error.position()) + "|" +
           std::to_string(error.line()) + "|" + std::to_string(error.column());
  } catch (const EncodingError&) {
    return "ENC";
  }
}

// The same answers from Python's json.loads; mode is "strict", "lax" (strict=False) or "surrogates"
// (the text decoded with errors="surrogatepass", as a Python str holding lone surrogates).
std::vector<std::string> python_transcripts(const std::vector<std::string>& texts, const std::string& mode) {
  // The mode is spliced into the script between single quotes, so it must be a plain word. Each
  // record prints one line, since json.dumps escapes line breaks within strings; this keeps the
  // answers in step with the texts.
  const std::string script = R"(
import json
mode = ')" + mode + R"('
hook = lambda pairs: {'o': [[k, v] for k, v in pairs]}
for record in read_records():
    try:
        text = record.decode('utf-8', 'surrogatepass' if mode == 'surrogates' else 'strict')
    except UnicodeDecodeError:
        print('ENC')
        continue
    try:
        print('OK ' + json.dumps(json.loads(text, object_pairs_hook=hook, strict=mode != 'lax')))
    except json.JSONDecodeError as e:
        print('ERR %s|%d|%d|%d' % (e.msg, e.pos, e.lineno, e.colno))
)";
  return testing::python_records(script, texts);
}

TEST(JsonReaderTest, EventsOfADocument) {
  Reader reader(R"( {"a": [1, -2.5e3, "x\u00e9", true, false, null], "a": {}} )");
  struct Expected {
    Token token;
    std::string text;
  };
  const std::vector<Expected> expected = {
      {Token::BeginObject, ""}, {Token::Key, "a"},        {Token::BeginArray, ""}, {Token::Integer, "1"},
      {Token::Float, "-2.5e3"}, {Token::String, "x\xC3\xA9"}, {Token::True, "true"},   {Token::False, "false"},
      {Token::Null, "null"},    {Token::EndArray, ""},    {Token::Key, "a"},       {Token::BeginObject, ""},
      {Token::EndObject, ""},   {Token::EndObject, ""},
  };
  Event event;
  for (const Expected& want : expected) {
    ASSERT_TRUE(reader.next(event));
    EXPECT_EQ(event.token, want.token);
    // An empty text in the table means that the event's text is not compared, as for the brackets.
    if (!want.text.empty()) {
      EXPECT_EQ(event.text, want.text);
    }
  }
  EXPECT_FALSE(reader.next(event));
  // Asking again after the end must keep answering false rather than start over or throw.
  EXPECT_FALSE(reader.next(event));
}

TEST(JsonReaderTest, NumbersAndConstants) {
  struct Case {
    std::string text;
    Token token;
    double number;
  };
  const double inf = INFINITY;
  // The float cases sit at the edges of double. 2.4703282292062328e-324 lies just above half of
  // the smallest subnormal, so it rounds up to 5e-324 and not down to 0. The exponent of 21 nines
  // does not fit in 64 bits, yet must still give infinity despite the zeros after the point.
  const std::vector<Case> cases = {
      {"123456789012345678901234567890", Token::Integer, 0},
      {"-0", Token::Integer, 0},
      {"0.1", Token::Float, 0.1},
      {"1E5", Token::Float, 1e5},
      {"1e400", Token::Float, inf},
      {"-1e400", Token::Float, -inf},
      {"1e-400", Token::Float, 0.0},
      {"2.4703282292062328e-324", Token::Float, 5e-324},
      {"0.000000000000000000000000001e999999999999999999999", Token::Float, inf},
      {"Infinity", Token::Float, inf},
      {"-Infinity", Token::Float, -inf},
  };
  for (const Case& c : cases) {
    Reader reader(c.text);
    Event event;
    ASSERT_TRUE(reader.next(event)) << c.text;
    EXPECT_EQ(event.token, c.token) << c.text;
    EXPECT_EQ(event.text, c.text);
    // For integers the number in the table is a placeholder; only the text counts.
    if (c.token == Token::Float) {
      EXPECT_EQ(event.number, c.number) << c.text;
    }
  }
  Reader reader("NaN");
  Event event;
  ASSERT_TRUE(reader.next(event));
  // NaN is unequal to itself, and -0.0 equals 0.0, so neither could be checked with EXPECT_EQ as
  // in the table.
  EXPECT_TRUE(std::isnan(event.number));
  Reader negative_zero("-0.0");
  ASSERT_TRUE(negative_zero.next(event));
  EXPECT_TRUE(std::signbit(event.number));
}

TEST(JsonReaderTest, LoneSurrogatesAreMarked) {
  struct Case {
    std::string text;
    std::string content;
    bool has_surrogates;
  };
  const std::vector<Case> cases = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", false},
      {R"("\ud800")", "\xED\xA0\x80", true},
      {R"("\udc00\ud800x")", "\xED\xB0\x80\xED\xA0\x80x", true},
      {R"("\ud800\u0041")", "\xED\xA0\x80" "A", true},
      {"\"a\xED\xA0\x80\"", "a\xED\xA0\x80", true},  // only with allow_surrogates
  };
  for (const Case& c : cases) {
    Reader reader(c.text, {.allow_surrogates = true});
    Event event;
    ASSERT_TRUE(reader.next(event));
    EXPECT_EQ(event.text, c.content) << c.text;
    EXPECT_EQ(event.has_surrogates, c.has_surrogates) << c.text;
  }
  // With the default options the same raw bytes are refused by the constructor, before next() is
  // called.
  EXPECT_THROW(Reader("\"a\xED\xA0\x80\""), EncodingError);
}

TEST(JsonReaderTest, ErrorsReadAsPythonsDecodeError) {
  struct Case {
    std::string text;
    std::string transcript;
  };
  const std::vector<Case> cases = {
      {"", "ERR Expecting value|0|1|1"},
      {" ", "ERR Expecting value|1|1|2"},
      {"[1,]", "ERR Expecting value|3|1|4"},
      {"{\"a\":1,}", "ERR Expecting property name enclosed in double quotes|7|1|8"},
      {"{\"a\" 1}", "ERR Expecting ':' delimiter|5|1|6"},
      {"[1 2]", "ERR Expecting ',' delimiter|3|1|4"},
      {"[1,\n2,\n x]", "ERR Expecting value|8|3|2"},
      {"01", "ERR Extra data|1|1|2"},
      {"1e+", "ERR Extra data|1|1|2"},
      {"\"abc", "ERR Unterminated string starting at|0|1|1"},
      {"\"a\nb\"", "ERR Invalid control character at|2|1|3"},
      {"\"\\x\"", "ERR Invalid \\escape|1|1|2"},
      {"\"\\u12\"", "ERR Invalid \\uXXXX escape|2|1|3"},
      {"\"\\ud800\\udc00", "ERR Invalid \\uXXXX escape|8|1|9"},
      {"[\"\xC3\xA9\xC3\xA9\", x]", "ERR Expecting value|7|1|8"},  // counted in code points
      {"\xEF\xBB\xBF[]", "ERR Expecting value|0|1|1"},
      {"\v1", "ERR Expecting value|0|1|1"},
      {"-Inf", "ERR Expecting value|0|1|1"},
      {"\"\xFF\"", "ENC"},
  };
  for (const Case& c : cases) EXPECT_EQ(transcript(c.text), c.transcript) << c.text;
  EXPECT_EQ(transcript("\"a\tb\"", {.strict = false}), "OK \"a\\tb\"");
}

TEST(JsonReaderTest, NestingIsBoundedWithoutRecursion) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(transcript(deep), LimitExceeded);
  // The 3 is the length of "OK ". Empty nested arrays have no separators, so the rest is as long
  // as the input.
  EXPECT_EQ(transcript(deep, {.max_depth = 100000}).size(), 3 + deep.size());
  // Nesting of exactly the default max_depth, 1000, is still accepted.
  EXPECT_EQ(transcript(std::string(1000, '[') + std::string(1000, ']')).size(), 3 + 2000);
}

// A random JSON-like text: mostly valid documents, some with one fault put in.
class TextGenerator {
 public:
  // The same seed repeats the same texts with a given standard library; the distributions may draw
  // differently in another one.
  explicit TextGenerator(unsigned seed) : random_(seed) {}

  std::string document() {
    std::string text;
    value(text, 0);
    if (chance(0.3)) mutate(text);
    if (chance(0.2)) text = space() + text + space();
    return text;
  }

 private:
  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  // A number from 0 to n - 1. n must not be 0, as n - 1 would wrap around.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
  template <typename T>
  const T& pick(const std::vector<T>& items) { return items[below(items.size())]; }

  std::string space() {
    // "\v" and "\f" are not JSON white space, so picking one usually puts a fault into the text.
    static const std::vector<std::string> spaces = {"", "", " ", "\n", "\t", "\r\n  ", "\v", "\f"};
    return chance(0.9) ? std::string() : pick(spaces);
  }

  void value(std::string& out, int depth) {
    // From depth 4 on only cases 4 to 7 can come up, which are scalars, so at most four containers
    // nest and the recursion ends.
    switch (depth < 4 ? below(8) : 4 + below(4)) {
      case 0:
      case 1: {
        out += '[';
        const std::size_t n = below(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += space() + "," + space();
          value(out, depth + 1);
        }
        out += ']';
        break;
      }
      case 2:
      case 3: {
        out += '{' + space();
        const std::size_t n = below(4);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out += space() + "," + space();
          string(out);
          out += space() + ":" + space();
          value(out, depth + 1);
        }
        out += '}';
        break;
      }
      case 4:
      case 5:
        string(out);
        break;
      case 6:
        number(out);
        break;
      default: {
        // The last three are cut short or misspelt, so that the reader's matching of whole words
        // is tested.
        static const std::vector<std::string> constants = {"true", "false", "null", "NaN", "Infinity",
                                                           "-Infinity", "nul", "tru", "Inf"};
        out += pick(constants);
      }
    }
  }

  void digits(std::string& out, std::size_t max) {
    const std::size_t n = 1 + below(max);
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + below(10));
  }

  void number(std::string& out) {
    if (chance(0.3)) out += '-';
    if (chance(0.2)) {
      out += '0';
    } else {
      out += static_cast<char>('1' + below(9));
      // Up to 41 digits in all, well past what 64 bits hold, to check that integers keep their
      // full text.
      if (chance(0.7)) digits(out, chance(0.1) ? 40 : 17);
    }
    if (chance(0.4)) {
      out += '.';
      // Now and then the digits are left out. "1." is then the integer 1 with extra data after it,
      // and the exponent below can fail in the same way.
      if (chance(0.95)) digits(out, 20);
    }
    if (chance(0.3)) {
      out += chance(0.5) ? 'e' : 'E';
      if (chance(0.5)) out += chance(0.5) ? '-' : '+';
      if (chance(0.95)) digits(out, 3);
    }
  }

  void string(std::string& out) {
    static const std::vector<std::string> pieces = {
        "a", "Z", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "\xE2\x82\xAC", "\\\"", "\\\\", "\\/", "\\b", "\\f",
        "\\n", "\\r", "\\t", "\\u00e9", "\\u0000", "\\uD83D\\uDE00", "\\ud800", "\\udfff", "\\ud800\\u",
        "\\ud800\\uzz", "\\u12", "\\x", "\\", "\t", "\x01", "\x7F", "\"", "\xED\xA0\x80",
    };
    out += '"';
    const std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) out += pick(pieces);
    if (chance(0.95)) out += '"';
  }

  void mutate(std::string& text) {
    static const std::vector<std::string> inserts = {"[", "]", "{", "}", ",", ":", "\"", "\\", "-", ".",
                                                     "e", "0", " ", "x", "\xC3", "\xA9"};
    // May equal text.size(): the insertion then appends, the cut changes nothing, and the erasure
    // must be skipped. Positions are bytes, so a multi-byte character can be split, which yields
    // texts that are not UTF-8.
    const std::size_t at = text.empty() ? 0 : below(text.size() + 1);
    switch (below(3)) {
      case 0:
        if (at < text.size()) text.erase(at, 1);
        break;
      case 1:
        text.insert(at, pick(inserts));
        break;
      default:
        text.resize(at);
    }
  }

  std::mt19937 random_;
};

TEST(JsonReaderTest, AgreesWithPython) {
  TextGenerator generator(20240601);
  std::vector<std::string> texts;
  for (int i = 0; i < 30000; ++i) texts.push_back(generator.document());
  for (const std::string mode : {"strict", "lax", "surrogates"}) {
    const std::vector<std::string> expected = python_transcripts(texts, mode);
    // Must stop the test on a mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(expected.size(), texts.size());
    // Mirrors the script: only "lax" turns strict off, and only "surrogates" lets encoded
    // surrogates in.
    const ReaderOptions options = {.strict = mode != "lax", .allow_surrogates = mode == "surrogates"};
    int failures = 0;
    // Gives up on a mode after ten differences, so that one fault does not flood the output.
    for (std::size_t i = 0; i < texts.size() && failures < 10; ++i) {
      const std::string actual = transcript(texts[i], options);
      if (actual != expected[i]) {
        ++failures;
        ADD_FAILURE() << mode << " text: " << texts[i] << "\n python: " << expected[i] << "\n ours:   " << actual;
      }
    }
  }
}

}  // namespace
}  // namespace pelmora::engine::json
