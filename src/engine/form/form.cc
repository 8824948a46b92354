#include "engine/form/form.h"

#include "engine/text/utf8.h"

namespace pelmora::engine::form {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '-' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

enum class Plus { blank, kept };

// One ASCII run: percent escapes (and "+", for form data) to bytes, then those bytes read as UTF-8.
std::string unquote_ascii_run(std::string_view run, Plus plus) {
  std::string bytes;
  bytes.reserve(run.size());
  for (std::size_t i = 0; i < run.size(); ++i) {
    char c = run[i];
    if (c == '+' && plus == Plus::blank) {
      bytes += ' ';
    } else if (c == '%' && i + 2 < run.size() && hex_value(run[i + 1]) >= 0 && hex_value(run[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(run[i + 1]) * 16 + hex_value(run[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return text::to_valid_utf8(bytes);
}

// Unquotes each ASCII run of text; other bytes pass through unchanged.
std::string unquote_runs(std::string_view text, Plus plus) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (start < text.size()) {
    bool ascii = is_ascii(text[start]);
    std::size_t end = start;
    while (end < text.size() && is_ascii(text[end]) == ascii) ++end;
    std::string_view run = text.substr(start, end - start);
    if (ascii) {
      out += unquote_ascii_run(run, plus);
    } else {
      out += run;
    }
    start = end;
  }
  return out;
}

// Percent-encodes every byte but the unreserved ones and those of safe; a blank as "+" for form data.
std::string quote_bytes(std::string_view text, std::string_view safe, Plus plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte) || (byte < 0x80 && safe.find(c) != std::string_view::npos)) {
      out += c;
    } else if (c == ' ' && plus == Plus::blank) {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string quote(std::string_view text, std::string_view safe) { return quote_bytes(text, safe, Plus::kept); }

std::string quote_plus(std::string_view text) { return quote_bytes(text, {}, Plus::blank); }

std::string encode(const std::vector<Field>& fields) {
  std::string out;
  for (const Field& field : fields) {
    if (!out.empty()) out += '&';
    out += quote_plus(field.name);
    out += '=';
    out += quote_plus(field.value);
  }
  return out;
}

std::string unquote_plus(std::string_view text) { return unquote_runs(text, Plus::blank); }

std::string unquote(std::string_view text) { return unquote_runs(text, Plus::kept); }

std::vector<Field> decode(std::string_view query, Blanks blanks) {
  std::vector<Field> fields;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      if (blanks == Blanks::keep) fields.push_back({unquote_plus(piece), ""});
      continue;
    }
    std::string_view value = piece.substr(equals + 1);
    if (value.empty() && blanks == Blanks::drop) continue;
    fields.push_back({unquote_plus(piece.substr(0, equals)), unquote_plus(value)});
  }
  return fields;
}

}  // namespace pelmora::engine::form
