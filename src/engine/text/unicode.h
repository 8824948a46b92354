// Unicode operations on UTF-8 text with the results of Python's str methods and unicodedata.
//
// Invalid UTF-8: the functions that build new text (nfkd, drop_combining_marks, casefold, upper, lower) write
// U+FFFD for each maximal invalid subpart; length counts each such subpart as one code point; the white-space
// functions never take an invalid byte for white space and keep it as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::text {

// Python's str.isspace for one code point.
bool is_space(char32_t c);

// A word character of Python's re for str (\w): str.isalnum() or "_": a letter (category L) or a number
// (category N).
bool is_word(char32_t c);

// str.strip(): text without white space at either end (a view into text).
std::string_view strip(std::string_view text);

// str.strip(chars): text without any run of the code points of chars at either end (a view into text).
std::string_view strip(std::string_view text, std::string_view chars);

// str.split(): the words of text between runs of white space, none empty (views into text).
std::vector<std::string_view> split(std::string_view text);

// separator.join(parts).
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// " ".join(text.split()): words separated by one space, no white space at the ends.
std::string collapse_whitespace(std::string_view text);

// unicodedata.normalize("NFKD", text).
std::string nfkd(std::string_view text);

// text without the code points whose canonical combining class is not 0.
std::string drop_combining_marks(std::string_view text);

// str.casefold(): full case folding ("ß" gives "ss").
std::string casefold(std::string_view text);

// str.upper(): full upper-casing with the special casings ("ß" gives "SS", "ŉ" gives "ʼN").
std::string upper(std::string_view text);

// str.lower(): full lower-casing with the special casing of "İ" (it gives "i̇") and the final-sigma rule: "Σ"
// gives "ς" after a cased letter and not before one (case-ignorable code points between them are skipped),
// "σ" otherwise.
std::string lower(std::string_view text);

// The comparison key of text: NFKD, combining marks dropped, case-folded, white space collapsed.
std::string comparison_key(std::string_view text);

// len(text): the number of code points.
std::size_t length(std::string_view text);

}  // namespace pelmora::engine::text
