// The text rules through which the add-on compares, cleans and classifies the short texts of the content
// site and of Kodi labels: comparison keys, display texts, language words and option labels. Keys computed
// in one module are compared with keys computed in another, so every caller uses these, on UTF-8 text
// (generalized UTF-8: the three-byte forms of lone surrogates pass through as they are).
//
// Pure functions of their argument: safe from any thread; they throw only std::bad_alloc, and
// LimitExceeded where a pattern's match limit is reached.
#pragma once

#include <string>
#include <string_view>

namespace pelmora::engine::text {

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

}  // namespace pelmora::engine::text
