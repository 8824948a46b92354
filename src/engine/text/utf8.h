// UTF-8 decoding and encoding shared by the engines. Invalid input never fails: each maximal invalid subpart
// (as the Unicode standard defines it, and as Python's bytes.decode with errors="replace" reads it) decodes
// to one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmora::engine::text {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

inline constexpr bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// How the decoder reads the three bytes of a surrogate code point (ED A0..BF 80..BF): as invalid bytes,
// which strict UTF-8 requires, or as that code point, which makes "generalized UTF-8", the form in which
// Python's codec with errors="surrogatepass" carries a str holding lone surrogates.
enum class Surrogates { kRefused, kAllowed };

// Decodes the code point that starts at byte offset pos (pos < text.size()) and moves pos past it.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// The same, and tells whether the bytes were a valid sequence (an encoded U+FFFD is valid).
char32_t decode_utf8(std::string_view text, std::size_t& pos, bool& valid,
                     Surrogates surrogates = Surrogates::kRefused);

// Appends the UTF-8 form of code point c (c <= U+10FFFF); a surrogate gets its generalized form.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text, Surrogates surrogates = Surrogates::kRefused);

// text with every invalid subpart replaced by U+FFFD (surrogates, when allowed, kept in generalized form).
std::string to_valid_utf8(std::string_view text, Surrogates surrogates = Surrogates::kRefused);

}  // namespace pelmora::engine::text
