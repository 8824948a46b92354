#include "engine/text/entities.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "engine/text/utf8.h"

namespace pelmora::engine::text {

namespace {

// The texts are held inline, so that the table holds no pointer: it needs no relocation when the module is
// loaded and stays in read-only pages, read from the file only when a reference is looked up.
struct NamedReference {
  char name_text[33];  // the longest name has 32 characters
  char value_text[8];  // and the longest value 6 bytes; a longer one does not compile
  std::string_view name() const { return name_text; }
  std::string_view value() const { return value_text; }
};

// The HTML standard's named references, sorted by name.
constexpr NamedReference kNamedReferences[] = {
#include "engine/text/named_references.inc"
};

// Numeric references the standard maps to another character (0x0D maps to itself, 0x81 and the like too).
struct NumericFix {
  std::uint32_t code;
  char32_t replacement;
};
constexpr NumericFix kNumericFixes[] = {
    {0x00, 0xFFFD}, {0x0D, 0x0D},   {0x80, 0x20AC}, {0x81, 0x81},   {0x82, 0x201A}, {0x83, 0x0192},
    {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020}, {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030},
    {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152}, {0x8D, 0x8D},   {0x8E, 0x017D}, {0x8F, 0x8F},
    {0x90, 0x90},   {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
    {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
    {0x9C, 0x0153}, {0x9D, 0x9D},   {0x9E, 0x017E}, {0x9F, 0x0178},
};

constexpr std::size_t kMaxNameLength = 32;  // in characters, as the standard library's pattern reads names
constexpr std::uint32_t kBeyondUnicode = 0x110000;

// Code points that a numeric reference turns into nothing.
bool is_dropped_code_point(std::uint32_t c) {
  return (c >= 0x01 && c <= 0x08) || c == 0x0B || (c >= 0x0E && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
         (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

const NamedReference* find_named(std::string_view name) {
  const auto* found = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                                       [](const NamedReference& r, std::string_view n) { return r.name() < n; });
  return found != std::end(kNamedReferences) && found->name() == name ? found : nullptr;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

void append_numeric(std::string& out, std::uint32_t code) {
  const auto* fix = std::find_if(std::begin(kNumericFixes), std::end(kNumericFixes),
                                 [code](const NumericFix& f) { return f.code == code; });
  if (fix != std::end(kNumericFixes)) {
    append_utf8(out, fix->replacement);
  } else if (is_surrogate(code) || code >= kBeyondUnicode) {
    append_utf8(out, kReplacementCharacter);
  } else if (!is_dropped_code_point(code)) {
    append_utf8(out, code);
  }
}

// Reads a numeric reference after "&#" at pos; returns the end of the reference, or pos when none starts
// there. Values are capped just past the Unicode range, which keeps their meaning (U+FFFD).
std::size_t read_numeric(std::string_view text, std::size_t pos, std::string& out) {
  const bool hex = pos < text.size() && (text[pos] == 'x' || text[pos] == 'X');
  std::size_t end = hex ? pos + 1 : pos;
  const std::size_t digits_start = end;
  std::uint32_t code = 0;
  while (end < text.size() && (hex ? is_hex_digit(text[end]) : is_digit(text[end]))) {
    const std::uint32_t digit = hex ? static_cast<std::uint32_t>(hex_value(text[end])) : text[end] - '0';
    code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + digit, kBeyondUnicode);
    ++end;
  }
  if (end == digits_start) return pos;
  if (end < text.size() && text[end] == ';') ++end;
  append_numeric(out, code);
  return end;
}

bool ends_name(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' || c == '#' || c == ';';
}

// Reads a named reference after "&" at pos; returns the end of what it consumed, or pos when no name
// starts there.
std::size_t read_named(std::string_view text, std::size_t pos, std::string& out) {
  std::size_t end = pos;
  for (std::size_t count = 0; count < kMaxNameLength && end < text.size() && !ends_name(text[end]); ++count) {
    decode_utf8(text, end);
  }
  if (end == pos) return pos;
  if (end < text.size() && text[end] == ';') ++end;
  const std::string_view name = text.substr(pos, end - pos);
  if (const NamedReference* whole = find_named(name)) {
    out += whole->value();
    return end;
  }
  // The longest prefix of at least two characters that is a legacy name (these are all ASCII, so byte
  // and character prefixes agree), followed by the rest of the name unchanged.
  for (std::size_t length = name.size() - 1; length >= 2; --length) {
    if (const NamedReference* prefix = find_named(name.substr(0, length))) {
      out += prefix->value();
      out += name.substr(length);
      return end;
    }
  }
  out += '&';
  out += name;
  return end;
}

}  // namespace

std::string html_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t amp = text.find('&', pos);
    if (amp == std::string_view::npos) break;
    out += text.substr(pos, amp - pos);
    const std::size_t after = amp + 1;
    std::size_t end = after;
    if (after < text.size() && text[after] == '#') {
      end = read_numeric(text, after + 1, out);
      if (end == after + 1) end = after;
    } else {
      end = read_named(text, after, out);
    }
    if (end == after) {
      out += '&';
      pos = after;
    } else {
      pos = end;
    }
  }
  out += text.substr(pos);
  return out;
}

std::optional<std::string_view> named_reference(std::string_view name) {
  std::string key(name);
  key += ';';
  const NamedReference* found = find_named(key);
  if (found == nullptr) return std::nullopt;
  return found->value();
}

}  // namespace pelmora::engine::text
