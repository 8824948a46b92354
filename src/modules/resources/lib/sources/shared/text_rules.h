// The text rules through which the add-on compares, cleans and classifies the short texts of the content
// site and of Kodi labels: comparison keys, display texts, language words and option labels. Keys computed
// in one module are compared with keys computed in another, so every module calls these, on UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "py/ref.h"

namespace pelmora::modules::resources::lib::sources::shared::text {

// The comparison key: NFKD, combining marks dropped, case-folded, white space collapsed.
std::string normalized(std::string_view text);
// The display text: HTML character references decoded, Kodi label tags removed, white space collapsed.
std::string clean_text(std::string_view text);
// "Dublado", "Legendado" or "Nacional" when the text names exactly that language word, else "".
std::string_view language_label(std::string_view text);
// The display text without its bracketed and trailing language tags and edge characters.
std::string content_name(std::string_view text);
// The text without the edge characters (space, hyphen-minus, en dash, colon, slash and bullet) at its ends.
std::string_view strip_edges(std::string_view text);
// Whether a link label only names a player option ("assistir", an option number, a resolution, a bare
// language word) instead of the content itself.
bool is_option_label(std::string_view text);

// The text forms of a Python value that the helpers take: str(value) for the comparison helpers
// (normalized, language_label, is_option_label), and str(value or "") for the display helpers (clean_text,
// content_name). Lone surrogates are kept as their three-byte sequences.
std::string key_form(PyObject* value);
std::string display_form(PyObject* value);

}  // namespace pelmora::modules::resources::lib::sources::shared::text
