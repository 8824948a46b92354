// Decoding of HTML character references in text, with the results of Python's html.unescape.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::engine::text {

// html.unescape(text): named references from the HTML standard's table (also the legacy names written
// without ";", by the longest such prefix of the name), decimal and hexadecimal references (U+FFFD for 0,
// surrogates and numbers beyond U+10FFFF; the windows-1252 characters for 0x80 to 0x9F; nothing at all for
// the other control and non-character code points). Bytes that are not valid UTF-8 are copied unchanged
// and each counts as one character of a reference name.
std::string html_unescape(std::string_view text);

// The characters of the named reference "&name;" in the HTML standard's table ("amp" gives "&"), or nullopt
// when the table has no entry of exactly that name with its ";".
std::optional<std::string_view> named_reference(std::string_view name);

}  // namespace pelmora::engine::text
