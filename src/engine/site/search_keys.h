// The search keys of the site's catalogue titles: plain lower-case words without accents, punctuation or
// mark-up, one key per title. A batch of titles is worked as one text, each step once over all of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::site {

// The keys of the titles joined with NUL between them (UTF-8), in their order: tags ("<" up to the next
// ">" of the same title) removed, HTML character references decoded as Python's html.unescape does, NFKD,
// combining marks dropped, full case folding, every character that is neither a word character nor white
// space made a blank, runs of blanks made one space, each title's key trimmed. NUL is the boundary
// throughout: no step moves text across it, so a batch of n titles gives n keys (the empty batch, the
// empty text, gives one empty key).
std::vector<std::string> search_keys(std::string_view joined_titles);

}  // namespace pelmora::engine::site
