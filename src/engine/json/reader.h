// A pull reader of JSON text that accepts exactly what Python's json.loads accepts (with its defaults:
// strict strings, the constants NaN, Infinity and -Infinity) and fails where it fails, with the same message
// and position. The caller builds its values from the events, for example:
//
//   json::Reader reader(text);
//   json::Event event;
//   while (reader.next(event)) { ... switch (event.token) ... }
//
// Numbers are handed over as written: an integer as its digit text (of any length), a float as its text and
// as the double that Python's float() makes of it. Strings are handed over as generalized UTF-8 (see
// engine/text/utf8.h): an escaped surrogate that is not half of a pair (Python keeps it in the str) is
// written as the three-byte form of that surrogate, and the event says so, so that the caller can decode the
// text with Python's errors="surrogatepass". Repeated keys are all delivered, in order.
//
// The reader never recurses: nesting is kept on a stack of its own, bounded by ReaderOptions::max_depth.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace pelmora::engine::json {

// The text is not a JSON document. message() is Python's JSONDecodeError msg ("Expecting value", ...);
// position() is its pos, counted in code points from the start of the text; line() and column() count
// from 1 as Python's lineno and colno do. what() reads as Python's str(error).
class DecodeError : public Error {
 public:
  DecodeError(std::string message, std::size_t position, std::size_t line, std::size_t column);
  ~DecodeError() override;
  const std::string& message() const { return message_; }
  std::size_t position() const { return position_; }
  std::size_t line() const { return line_; }
  std::size_t column() const { return column_; }

 private:
  std::string message_;
  std::size_t position_;
  std::size_t line_;
  std::size_t column_;
};

// The text is not UTF-8: Python would fail to decode it before reading any JSON. byte_offset() is where
// the first invalid sequence starts.
class EncodingError : public InvalidArgument {
 public:
  explicit EncodingError(std::size_t byte_offset);
  ~EncodingError() override;
  std::size_t byte_offset() const { return byte_offset_; }

 private:
  std::size_t byte_offset_;
};

enum class Token {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Key,      // an object member's name; its value's events follow
  String,
  Integer,  // text: optional "-" and decimal digits
  Float,    // text as written ("1.5e3", or NaN, Infinity, -Infinity); number: its value
  True,
  False,
  Null,
};

struct Event {
  Token token = Token::Null;
  // Key, String: the content; Integer, Float: the number as written. Valid until the next call of next().
  std::string_view text;
  double number = 0;            // Float only
  bool has_surrogates = false;  // Key, String: text holds an encoded lone surrogate
  bool ascii = false;           // Key, String: the content is ASCII only
};

struct ReaderOptions {
  // Python's json.loads(..., strict=False) lets control characters stand in strings.
  bool strict = true;
  // Containers nested deeper than this fail with LimitExceeded (Python fails with RecursionError near its
  // recursion limit of 1000).
  std::size_t max_depth = 1000;
  // The text may hold encoded lone surrogates (a Python str holding them, encoded with "surrogatepass").
  // Off, they make the text invalid UTF-8, as they do for bytes given to json.loads.
  bool allow_surrogates = false;
};

class Reader {
 public:
  // Checks at once that the whole text is UTF-8 (EncodingError). The text must outlive the reader. A
  // leading byte order mark is not skipped: it is not JSON white space ("Expecting value").
  explicit Reader(std::string_view text, ReaderOptions options = {});

  // The next event of the document; false once the one top-level value and the white space after it have
  // been read. Throws DecodeError at the first fault and LimitExceeded for too deep a nesting; the reader
  // must not be used after it threw.
  bool next(Event& event);

 private:
  enum class State { Start, Value, ArrayStart, ObjectStart, Key, Colon, AfterItem, Trailing, Done };

  bool read_value(Event& event);
  void read_string(Event& event);
  void read_number(Event& event);
  char32_t read_escape(std::size_t& end, std::size_t quote);
  void value_done();
  void open(Token token, State state, Event& event);
  void close(Token token, Event& event);
  void skip_whitespace();
  bool at(std::size_t pos, char c) const { return pos < text_.size() && text_[pos] == c; }
  bool starts_with(std::size_t pos, std::string_view word) const;
  [[noreturn]] void fail(const char* message, std::size_t byte_pos) const;

  std::string_view text_;
  ReaderOptions options_;
  bool text_has_surrogates_ = false;
  std::size_t pos_ = 0;  // byte offset of the next unread byte
  State state_ = State::Start;
  std::vector<bool> in_object_;  // one entry per open container, innermost last
  std::string buffer_;          // the content of a string with escapes
};

}  // namespace pelmora::engine::json
