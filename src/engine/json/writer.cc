/*
 * Builds JSON text piece by piece, laying out strings and floats as Python's json.dumps does. Each
 * value passes through before_value(), which checks that a value may stand here and writes an
 * array's separator, and after_value(), which works out what may follow. The state between calls
 * is expect_ and open_, a stack with one entry per open container, so nesting needs no recursion.
 * Calls out of order throw InvalidArgument.
 */
#include "engine/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "engine/text/utf8.h"

namespace pelmora::engine::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_unit(std::string& out, char32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

// The short escape json uses for c, or 0.
char short_escape(char32_t c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
  }
}

[[noreturn]] void fail_encoding(std::size_t offset) {
  throw InvalidArgument("JSON writer: invalid UTF-8 at byte " + std::to_string(offset));
}

// Decodes the code point of generalized UTF-8 at pos and moves pos past it; fails at bytes that are not.
char32_t decode(std::string_view text, std::size_t& pos) {
  // Kept because the call may move pos, while the error must name the first byte of the sequence.
  const std::size_t start = pos;
  bool valid;
  const char32_t c = text::decode_utf8(text, pos, valid, text::Surrogates::kAllowed);
  if (!valid) fail_encoding(start);
  return c;
}

}  // namespace

void append_string(std::string& out, std::string_view text, bool ensure_ascii) {
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    // A run of characters written as they are.
    const std::size_t run = pos;
    while (pos < text.size()) {
      const auto byte = static_cast<unsigned char>(text[pos]);
      if (byte < 0x20 || byte == '"' || byte == '\\' || (ensure_ascii && byte >= 0x7F)) break;
      if (byte < 0x80) {
        ++pos;
      } else {
        decode(text, pos);  // checks the bytes of the run
      }
    }
    // The bytes have been checked by now, so an invalid sequence throws before its run is
    // appended.
    out.append(text.substr(run, pos - run));
    if (pos == text.size()) break;
    const char32_t c = decode(text, pos);
    if (const char escape = short_escape(c)) {
      out += '\\';
      out += escape;
    } else if (c >= 0x10000) {
      // A surrogate pair: for U+1F600 the remainder is 0xF600, whose upper bits 0x3D give d83d and
      // lower ten bits 0x200 give de00.
      append_unit(out, 0xD800 + ((c - 0x10000) >> 10));
      append_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      append_unit(out, c);
    }
  }
  out += '"';
}

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
    return;
  }
  // The shortest digits that read back as value, from "d.ddde±XX"; then laid out as repr() does.
  char buffer[32];
  // The sign is taken off here and put back through signbit, which keeps it for -0.0 too. The
  // longest result has 17 digits, a point and a three-digit exponent, so it fits the buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
  const std::string_view scientific(buffer, result.ptr - buffer);
  const std::size_t e = scientific.find('e');
  std::string digits(1, scientific[0]);
  // A point is there only with more than one digit: "1e+00" has e at 1, while "1.5e+00" gives the
  // digits "15".
  if (e > 1) digits.append(scientific.substr(2, e - 2));
  int exponent = 0;
  // Starts behind the sign, since from_chars does not accept a plus.
  std::from_chars(scientific.data() + e + 2, scientific.data() + scientific.size(), exponent);
  if (scientific[e + 1] == '-') exponent = -exponent;

  if (std::signbit(value)) out += '-';
  const int point = exponent + 1;  // digits read as 0.ddd times 10^point
  const int count = static_cast<int>(digits.size());
  // The limits of repr(): 0.0001 has point -3 and stays plain, 0.00001 has -4 and becomes 1e-05;
  // 1e15 has 16 and stays plain, 1e16 becomes 1e+16.
  if (point <= -4 || point > 16) {
    out += digits[0];
    if (count > 1) out.append(".").append(digits, 1);
    out += exponent < 0 ? "e-" : "e+";
    if (std::abs(exponent) < 10) out += '0';
    out += std::to_string(std::abs(exponent));
  } else if (point <= 0) {
    // 0.05 has digits "5" and point -1, so one zero goes between.
    out.append("0.").append(-point, '0').append(digits);
  } else if (point >= count) {
    // 100 has digits "1" and point 3, giving "1", "00" and ".0".
    out.append(digits).append(point - count, '0').append(".0");
  } else {
    out.append(digits, 0, point).append(".").append(digits, point);
  }
}

Writer::Writer(WriterOptions options) : options_(std::move(options)) {}

void Writer::begin_array() { open(false); }
void Writer::end_array() { close(false); }
void Writer::begin_object() { open(true); }
void Writer::end_object() { close(true); }

void Writer::key(std::string_view text) {
  if (expect_ != Expect::Key) throw InvalidArgument("JSON writer: a key outside an object");
  // open_ cannot be empty here: expect_ becomes Key only while an object is innermost.
  Container& container = open_.back();
  if (!container.empty) out_ += options_.item_separator;
  container.empty = false;
  append_string(out_, text, options_.ensure_ascii);
  out_ += options_.key_separator;
  expect_ = Expect::Value;
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text, options_.ensure_ascii);
  after_value();
}

void Writer::integer(std::string_view digits) {
  const std::string_view magnitude = digits.starts_with('-') ? digits.substr(1) : digits;
  // Also refuses an empty text and a lone "-". Checked before before_value(), so a refused text
  // leaves the output untouched.
  if (magnitude.empty() || magnitude.find_first_not_of("0123456789") != std::string_view::npos) {
    throw InvalidArgument("JSON writer: not an integer text");
  }
  before_value();
  out_ += digits;
  after_value();
}

void Writer::integer(std::int64_t value) { integer(std::to_string(value)); }

void Writer::number(double value) {
  before_value();
  append_float(out_, value);
  after_value();
}

void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  after_value();
}

void Writer::null() {
  before_value();
  out_ += "null";
  after_value();
}

// Puts the item separator before an array element; an object member's comes with its key.
void Writer::before_value() {
  if (expect_ != Expect::Value) {
    throw InvalidArgument(expect_ == Expect::Key ? "JSON writer: a value without a key"
                                                 : "JSON writer: a second top-level value");
  }
  if (!open_.empty() && !open_.back().object) {
    if (!open_.back().empty) out_ += options_.item_separator;
    open_.back().empty = false;
  }
}

void Writer::after_value() {
  if (open_.empty()) {
    expect_ = Expect::Done;
  } else {
    expect_ = open_.back().object ? Expect::Key : Expect::Value;
  }
}

void Writer::open(bool object) {
  before_value();
  out_ += object ? '{' : '[';
  // Pushed only after before_value(), which has to look at the surrounding container.
  open_.push_back({object, true});
  expect_ = object ? Expect::Key : Expect::Value;
}

void Writer::close(bool object) {
  // In an object, anything but Key means that the last key still lacks its value.
  const bool value_pending = object ? expect_ != Expect::Key : expect_ != Expect::Value;
  if (open_.empty() || open_.back().object != object || value_pending) {
    throw InvalidArgument(object ? "JSON writer: no object to end" : "JSON writer: no array to end");
  }
  out_ += object ? '}' : ']';
  // Popped before after_value(), so that the closed container counts as a finished value of its
  // parent.
  open_.pop_back();
  after_value();
}

}  // namespace pelmora::engine::json
