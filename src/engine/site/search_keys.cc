#include "engine/site/search_keys.h"

#include "engine/text/entities.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::site {
namespace {

// Deletes every "<" ... ">" that holds neither ">" nor NUL; a "<" without such an end stays.
std::string remove_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('<', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find_first_of(std::string_view(">\0", 2), open + 1);
    if (close == std::string_view::npos || text[close] == '\0') {
      out.append(text, pos, open + 1 - pos);
      pos = open + 1;
      continue;
    }
    out.append(text, pos, open - pos);
    pos = close + 1;
  }
  out.append(text, pos);
  return out;
}

}  // namespace

std::vector<std::string> search_keys(std::string_view joined_titles) {
  std::string text = text::casefold(text::drop_combining_marks(text::nfkd(text::html_unescape(remove_tags(joined_titles)))));
  std::vector<std::string> keys(1);
  bool blank = false;  // a blank is pending between the words of the current key
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::decode_utf8(text, pos);
    if (c == U'\0') {
      keys.emplace_back();
      blank = false;
    } else if (!text::is_word(c)) {
      blank = true;
    } else {
      if (blank && !keys.back().empty()) keys.back() += ' ';
      blank = false;
      text::append_utf8(keys.back(), c);
    }
  }
  return keys;
}

}  // namespace pelmora::engine::site
