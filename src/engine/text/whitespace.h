// The white-space characters of Python's str.isspace (general category Zs and bidirectional classes WS, B
// and S), as ranges in ascending order. One table serves is_space and the regular expressions' \s.
#pragma once

namespace pelmora::engine::text {

struct CodeRange {
  char32_t first;
  char32_t last;
};

inline constexpr CodeRange kWhitespaceRanges[] = {
    {0x0009, 0x000D}, {0x001C, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};

}  // namespace pelmora::engine::text
