// JSON text exactly as Python's json.dumps writes it (no indentation). The caller walks its values and
// decides what json.dumps decides from Python objects (the order of keys, sort_keys, how a non-string key
// becomes text); the writer puts the separators and the escapes in place:
//
//   json::Writer writer({.ensure_ascii = false});
//   writer.begin_object();
//   writer.key("name");
//   writer.string("Pelé");
//   writer.end_object();           // writer.text() == R"({"name": "Pelé"})"
//
// Strings are given as generalized UTF-8 (engine/text/utf8.h): a lone surrogate of a Python str is written as
// \udxxx with ensure_ascii, and passed through in its three-byte form without it (as json.dumps puts it
// into the str it returns). Bytes that are not generalized UTF-8 fail with InvalidArgument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/error.h"

namespace pelmora::engine::json {

struct WriterOptions {
  // True: every character outside printable ASCII as \uXXXX (a surrogate pair above U+FFFF).
  // False: characters as themselves, but for the escapes JSON needs (\" \\ \n \r \t \b \f, \u00XX).
  bool ensure_ascii = true;
  // json.dumps' separators=(item_separator, key_separator); (",", ":") is the compact form.
  std::string item_separator = ", ";
  std::string key_separator = ": ";
};

// Appends text as a JSON string, quotes included.
void append_string(std::string& out, std::string_view text, bool ensure_ascii);

// Appends a float as json.dumps writes it: Python's repr(float) (shortest text that reads back the same,
// "1.0", "1e-05", "1e+16"), with NaN, Infinity and -Infinity for the values JSON has no number for.
void append_float(std::string& out, double value);

class Writer {
 public:
  explicit Writer(WriterOptions options = {});

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  // The name of the next member of the open object; its value follows.
  void key(std::string_view text);

  void string(std::string_view text);
  // An integer as its decimal text: optional "-" and digits (Python's repr(int)); InvalidArgument else.
  void integer(std::string_view digits);
  void integer(std::int64_t value);
  void number(double value);
  void boolean(bool value);
  void null();

  // The text written so far; a whole document once every container has been closed.
  const std::string& text() const { return out_; }

 private:
  enum class Expect { Value, Key, Done };

  void before_value();
  void after_value();
  void open(bool object);
  void close(bool object);

  WriterOptions options_;
  std::string out_;
  struct Container {
    bool object;
    bool empty;
  };
  std::vector<Container> open_;
  Expect expect_ = Expect::Value;
};

}  // namespace pelmora::engine::json
