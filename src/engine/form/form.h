// Form encoding of name=value pairs (query strings, Kodi header suffixes), with the results of Python's
// urllib.parse: quote, quote_plus with no safe characters, urlencode, unquote, unquote_plus and parse_qsl. Texts are UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::form {

struct Field {
  std::string name;
  std::string value;

  bool operator==(const Field&) const = default;
};

// Whether decode keeps a piece without "=" (as an empty value) and a pair with an empty value.
enum class Blanks { drop, keep };

// quote_plus(text, safe=""): ASCII letters, digits and "_.-~" stay, a blank becomes "+", every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string quote_plus(std::string_view text);
// quote(text, safe): the same with the ASCII characters of safe kept too and a blank as "%20".
std::string quote(std::string_view text, std::string_view safe);

// urlencode(fields): quoted name "=" quoted value, joined by "&".
std::string encode(const std::vector<Field>& fields);

// unquote_plus(text): "+" becomes a blank and "%" with two hexadecimal digits that byte ("%" otherwise stays);
// the decoded bytes of each ASCII run are read as UTF-8 with every invalid subpart becoming U+FFFD. Bytes
// outside ASCII pass through unchanged, as the non-ASCII characters of a Python str do.
std::string unquote_plus(std::string_view text);
// unquote(text): the same, with "+" left as it is (urllib.parse.unquote).
std::string unquote(std::string_view text);

// parse_qsl(query, keep_blank_values): the pieces between "&", empty ones skipped, each split at its first
// "=" and unquoted; the pairs in their order (repeated names included).
std::vector<Field> decode(std::string_view query, Blanks blanks);

}  // namespace pelmora::engine::form
