// ASCII case folding for the parts of HTTP that compare without regard to case (schemes, hosts, names).
#pragma once

#include <string>
#include <string_view>

namespace pelmora::engine::http {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace pelmora::engine::http
