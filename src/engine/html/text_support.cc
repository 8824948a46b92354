#include "engine/html/text_support.h"

#include <utf8proc.h>

#include "engine/text/entities.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::html::support {

std::optional<std::string> named_reference(std::string_view name) {
  // html_unescape reads "&name;" as the exact reference when the table has one. Otherwise it either keeps
  // the text or replaces a legacy prefix and keeps the rest of the name and the ";": both end in ";".
  // Only the reference "semi" itself stands for a ";".
  std::string reference = "&";
  reference.append(name);
  reference.push_back(';');
  std::string value = text::html_unescape(reference);
  if (value.ends_with(';') && name != "semi") return std::nullopt;
  return value;
}

void append_lower(std::string& out, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = text::decode_utf8(text, pos);
    if (c == 0x130) {  // the one unconditional lower case mapping to two characters
      out += "i\xCC\x87";
      continue;
    }
    text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
  }
}

}  // namespace pelmora::engine::html::support
