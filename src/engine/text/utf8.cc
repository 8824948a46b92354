#include "engine/text/utf8.h"

namespace pelmora::engine::text {

namespace {

// The number of bytes a sequence that starts with lead has, and the range its second byte must lie in;
// 0 for a byte that cannot start a sequence.
struct LeadInfo {
  int length;
  unsigned char second_low;
  unsigned char second_high;
};

LeadInfo lead_info(unsigned char lead, Surrogates surrogates) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED && surrogates == Surrogates::kRefused) return {3, 0x80, 0x9F};  // excludes the surrogates
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};  // at most U+10FFFF
  return {0, 0, 0};
}

}  // namespace

char32_t decode_utf8(std::string_view text, std::size_t& pos, bool& valid, Surrogates surrogates) {
  valid = false;
  const auto lead = static_cast<unsigned char>(text[pos++]);
  const LeadInfo info = lead_info(lead, surrogates);
  if (info.length == 1) {
    valid = true;
    return lead;
  }
  if (info.length == 0) return kReplacementCharacter;
  char32_t c = lead & (0xFF >> (info.length + 1));
  for (int i = 1; i < info.length; ++i) {
    if (pos >= text.size()) return kReplacementCharacter;
    const auto byte = static_cast<unsigned char>(text[pos]);
    const unsigned char low = i == 1 ? info.second_low : 0x80;
    const unsigned char high = i == 1 ? info.second_high : 0xBF;
    if (byte < low || byte > high) return kReplacementCharacter;
    c = (c << 6) | (byte & 0x3F);
    ++pos;
  }
  valid = true;
  return c;
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  bool valid;
  return decode_utf8(text, pos, valid);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_valid_utf8(std::string_view text, Surrogates surrogates) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    bool valid;
    decode_utf8(text, pos, valid, surrogates);
    if (!valid) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text, Surrogates surrogates) {
  std::string out;
  out.reserve(text.size());
  bool valid;
  for (std::size_t pos = 0; pos < text.size();) append_utf8(out, decode_utf8(text, pos, valid, surrogates));
  return out;
}

}  // namespace pelmora::engine::text
