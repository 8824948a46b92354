#include "engine/json/reader.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/text/utf8.h"

namespace pelmora::engine::json {
namespace {

bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at text[pos..pos+3] (all present), or -1.
int hex4(std::string_view text, std::size_t pos) {
  int value = 0;
  for (std::size_t i = pos; i < pos + 4; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool holds_encoded_surrogate(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xED && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
      return true;
    }
  }
  return false;
}

// The decimal exponent of the leading digit of a JSON float text, saturated; used only to tell an overflow
// from an underflow, which from_chars both report as out of range.
long long decimal_magnitude(std::string_view text) {
  std::size_t i = text[0] == '-' ? 1 : 0;
  long long magnitude = 0;
  if (text[i] != '0') {
    const std::size_t first = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    magnitude = static_cast<long long>(i - first) - 1;
  } else {
    ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      magnitude = -1;
      while (i < text.size() && text[i] == '0') ++i, --magnitude;
    }
  }
  while (i < text.size() && text[i] != 'e' && text[i] != 'E') ++i;
  if (i == text.size()) return magnitude;
  ++i;
  const bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  long long exponent = 0;
  for (; i < text.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (text[i] - '0');
  return negative ? magnitude - exponent : magnitude + exponent;
}

// The double that Python's float() makes of a JSON float text: correctly rounded, inf beyond the range,
// zero below it.
double float_value(std::string_view text) {
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    value = decimal_magnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    if (text[0] == '-') value = -value;
  }
  return value;
}

}  // namespace

DecodeError::DecodeError(std::string message, std::size_t position, std::size_t line, std::size_t column)
    : Error(message + ": line " + std::to_string(line) + " column " + std::to_string(column) + " (char " +
            std::to_string(position) + ")"),
      message_(std::move(message)),
      position_(position),
      line_(line),
      column_(column) {}

DecodeError::~DecodeError() = default;

EncodingError::EncodingError(std::size_t byte_offset)
    : InvalidArgument("invalid UTF-8 at byte " + std::to_string(byte_offset)), byte_offset_(byte_offset) {}

EncodingError::~EncodingError() = default;

Reader::Reader(std::string_view text, ReaderOptions options) : text_(text), options_(options) {
  const auto surrogates = options.allow_surrogates ? text::Surrogates::kAllowed : text::Surrogates::kRefused;
  for (std::size_t pos = 0; pos < text.size();) {
    // Eight ASCII bytes at a time: most of a page's JSON is ASCII.
    std::uint64_t word;
    if (pos + sizeof word <= text.size()) {
      std::memcpy(&word, text.data() + pos, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    bool valid;
    const char32_t c = text::decode_utf8(text, pos, valid, surrogates);
    if (!valid) throw EncodingError(start);
    if (text::is_surrogate(c)) text_has_surrogates_ = true;
  }
}

bool Reader::next(Event& event) {
  event = Event{};
  for (;;) {
    switch (state_) {
      case State::Start:
        skip_whitespace();
        state_ = State::Value;
        break;
      case State::Value:
        return read_value(event);
      case State::ArrayStart:
        if (at(pos_, ']')) {
          close(Token::EndArray, event);
          return true;
        }
        state_ = State::Value;
        break;
      case State::ObjectStart:
        if (at(pos_, '}')) {
          close(Token::EndObject, event);
          return true;
        }
        state_ = State::Key;
        break;
      case State::Key:
        if (!at(pos_, '"')) fail("Expecting property name enclosed in double quotes", pos_);
        read_string(event);
        event.token = Token::Key;
        state_ = State::Colon;
        return true;
      case State::Colon:
        skip_whitespace();
        if (!at(pos_, ':')) fail("Expecting ':' delimiter", pos_);
        ++pos_;
        skip_whitespace();
        state_ = State::Value;
        break;
      case State::AfterItem: {
        skip_whitespace();
        const bool object = in_object_.back();
        if (at(pos_, object ? '}' : ']')) {
          close(object ? Token::EndObject : Token::EndArray, event);
          return true;
        }
        if (!at(pos_, ',')) fail("Expecting ',' delimiter", pos_);
        ++pos_;
        skip_whitespace();
        state_ = object ? State::Key : State::Value;
        break;
      }
      case State::Trailing:
        skip_whitespace();
        if (pos_ != text_.size()) fail("Extra data", pos_);
        state_ = State::Done;
        return false;
      case State::Done:
        return false;
    }
  }
}

bool Reader::read_value(Event& event) {
  if (pos_ >= text_.size()) fail("Expecting value", pos_);
  // A constant, when its whole word is there; anything else is tried as a number.
  struct Constant {
    std::string_view word;
    Token token;
    double number;
  };
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();
  static constexpr Constant kConstants[] = {
      {"null", Token::Null, 0},
      {"true", Token::True, 0},
      {"false", Token::False, 0},
      {"NaN", Token::Float, std::numeric_limits<double>::quiet_NaN()},
      {"Infinity", Token::Float, kInfinity},
      {"-Infinity", Token::Float, -kInfinity},
  };
  switch (text_[pos_]) {
    case '"':
      read_string(event);
      event.token = Token::String;
      value_done();
      return true;
    case '[':
      open(Token::BeginArray, State::ArrayStart, event);
      return true;
    case '{':
      open(Token::BeginObject, State::ObjectStart, event);
      return true;
    default:
      break;
  }
  for (const Constant& constant : kConstants) {
    if (starts_with(pos_, constant.word)) {
      event.token = constant.token;
      event.text = text_.substr(pos_, constant.word.size());
      event.number = constant.number;
      pos_ += constant.word.size();
      value_done();
      return true;
    }
  }
  read_number(event);
  value_done();
  return true;
}

void Reader::read_number(Event& event) {
  const std::size_t start = pos_;
  const auto digit_at = [this](std::size_t pos) { return pos < text_.size() && is_digit(text_[pos]); };
  std::size_t end = start;
  if (at(end, '-')) ++end;
  if (at(end, '0')) {
    ++end;  // no further integer digits after a leading zero
  } else if (digit_at(end)) {
    while (digit_at(end)) ++end;
  } else {
    fail("Expecting value", start);
  }
  bool is_float = false;
  if (at(end, '.') && digit_at(end + 1)) {
    is_float = true;
    end += 2;
    while (digit_at(end)) ++end;
  }
  if (at(end, 'e') || at(end, 'E')) {
    // An exponent counts only with a digit; otherwise the number ends before the "e".
    std::size_t exponent = end + 1;
    if (at(exponent, '-') || at(exponent, '+')) ++exponent;
    if (digit_at(exponent)) {
      is_float = true;
      while (digit_at(exponent)) ++exponent;
      end = exponent;
    }
  }
  event.text = text_.substr(start, end - start);
  event.token = is_float ? Token::Float : Token::Integer;
  if (is_float) event.number = float_value(event.text);
  pos_ = end;
}

namespace {

// What a byte means inside a string: most bytes are plain ASCII and need no test but this one lookup.
enum class ByteClass : unsigned char { plain, end, control, high };

constexpr std::array<ByteClass, 256> string_byte_classes() {
  std::array<ByteClass, 256> classes{};
  for (int c = 0; c < 256; ++c) {
    classes[c] = c < 0x20 ? ByteClass::control : c >= 0x80 ? ByteClass::high : ByteClass::plain;
  }
  classes['"'] = ByteClass::end;
  classes['\\'] = ByteClass::end;
  return classes;
}

constexpr std::array<ByteClass, 256> kStringBytes = string_byte_classes();

}  // namespace

void Reader::read_string(Event& event) {
  const std::size_t quote = pos_;
  std::size_t end = quote + 1;  // start of the part not yet taken into the content
  bool escaped = false;
  buffer_.clear();
  unsigned char bits = 0;  // the bytes' bits together: below 0x80, the content is ASCII
  for (;;) {
    std::size_t next = end;
    while (next < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[next]);
      const ByteClass type = kStringBytes[c];
      if (type == ByteClass::plain) {
        ++next;
        continue;
      }
      if (type == ByteClass::end) break;
      if (type == ByteClass::control && options_.strict) fail("Invalid control character at", next);
      bits |= c;
      ++next;
    }
    if (next >= text_.size()) fail("Unterminated string starting at", quote);
    if (text_[next] == '"') {
      if (escaped) {
        buffer_.append(text_.substr(end, next - end));
        event.text = buffer_;
      } else {
        event.text = text_.substr(end, next - end);
      }
      pos_ = next + 1;
      break;
    }
    buffer_.append(text_.substr(end, next - end));
    escaped = true;
    end = next;
    const char32_t escape = read_escape(end, quote);
    if (escape >= 0x80) bits |= 0x80;
    if (text::is_surrogate(escape)) event.has_surrogates = true;
  }
  if (text_has_surrogates_ && holds_encoded_surrogate(event.text)) event.has_surrogates = true;
  event.ascii = bits < 0x80 && !event.has_surrogates;
}

// Appends the escape that starts with the backslash at text_[end], moves end past it and gives the code
// point it stands for. A \u escape of a high surrogate takes a following \u escape of a low surrogate with
// it as one code point; any other surrogate stands alone.
char32_t Reader::read_escape(std::size_t& end, std::size_t quote) {
  const std::size_t backslash = end;
  if (backslash + 1 == text_.size()) fail("Unterminated string starting at", quote);
  const char kind = text_[backslash + 1];
  if (kind != 'u') {
    static constexpr std::string_view kFrom = "\"\\/bfnrt";
    static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
    const std::size_t index = kFrom.find(kind);
    if (index == std::string_view::npos) fail("Invalid \\escape", backslash);
    buffer_ += kTo[index];
    end = backslash + 2;
    return static_cast<unsigned char>(kTo[index]);
  }
  // Four digits and at least one byte after them (the closing quote, at the least).
  const std::size_t digits = backslash + 2;
  if (text_.size() - digits <= 4) fail("Invalid \\uXXXX escape", backslash + 1);
  const int unit = hex4(text_, digits);
  if (unit < 0) fail("Invalid \\uXXXX escape", backslash + 1);
  char32_t c = static_cast<char32_t>(unit);
  end = digits + 4;
  if (c >= 0xD800 && c <= 0xDBFF && text_.size() - end > 6 && text_[end] == '\\' && text_[end + 1] == 'u') {
    const int low = hex4(text_, end + 2);
    if (low < 0) fail("Invalid \\uXXXX escape", end + 1);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
      end += 6;
    }
  }
  text::append_utf8(buffer_, c);
  return c;
}

void Reader::value_done() { state_ = in_object_.empty() ? State::Trailing : State::AfterItem; }

void Reader::open(Token token, State state, Event& event) {
  if (in_object_.size() >= options_.max_depth) {
    throw LimitExceeded("JSON nested deeper than " + std::to_string(options_.max_depth) + " levels");
  }
  in_object_.push_back(token == Token::BeginObject);
  ++pos_;
  skip_whitespace();
  state_ = state;
  event.token = token;
}

void Reader::close(Token token, Event& event) {
  ++pos_;
  in_object_.pop_back();
  value_done();
  event.token = token;
}

void Reader::skip_whitespace() {
  while (pos_ < text_.size() && is_whitespace(text_[pos_])) ++pos_;
}

bool Reader::starts_with(std::size_t pos, std::string_view word) const {
  return text_.substr(pos).starts_with(word);
}

void Reader::fail(const char* message, std::size_t byte_pos) const {
  // Python counts in code points: every byte that does not continue a sequence starts one.
  std::size_t position = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;  // code point index just after the last line feed
  for (std::size_t i = 0; i < byte_pos; ++i) {
    if (is_continuation(text_[i])) continue;
    ++position;
    if (text_[i] == '\n') ++line, line_start = position;
  }
  throw DecodeError(message, position, line, position - line_start + 1);
}

}  // namespace pelmora::engine::json
