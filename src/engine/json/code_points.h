// Code points of generalized UTF-8, the form in which JSON strings cross this engine: UTF-8 in which a
// surrogate code point (U+D800..U+DFFF) standing alone may also appear, as three bytes ED A0..BF 80..BF.
// This is what Python's UTF-8 codec reads and writes with errors="surrogatepass", so that a Python str
// holding lone surrogates passes through unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora::engine::json::detail {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

inline bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes the code point that starts at byte offset pos (pos < text.size()) and moves pos past it. Gives
// kInvalid, leaving pos unchanged, for bytes that Python's strict UTF-8 decoder refuses (overlong forms,
// values above U+10FFFF, truncated sequences); an encoded surrogate is refused unless allow_surrogates.
char32_t decode(std::string_view text, std::size_t& pos, bool allow_surrogates);

// Appends the (generalized) UTF-8 form of c <= U+10FFFF, surrogates included.
void append(std::string& out, char32_t c);

}  // namespace pelmora::engine::json::detail
