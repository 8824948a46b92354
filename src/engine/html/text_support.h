// Two text rules the HTML engine needs that the text engine does not offer yet: an exact lookup of an HTML
// named reference and Python's str.lower. Everything else comes from engine/text directly.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelmora::engine::html::support {

// The characters of the named reference "&name;" of the HTML standard's table ("amp" gives "&"), or
// nullopt when there is none of exactly that name.
std::optional<std::string> named_reference(std::string_view name);

// Appends Python's str.lower of UTF-8 text (full lower-casing; the final-sigma rule is not applied).
void append_lower(std::string& out, std::string_view text);

}  // namespace pelmora::engine::html::support
