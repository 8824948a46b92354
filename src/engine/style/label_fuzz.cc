// libFuzzer target: the house style, quality labels, fact colours, item labels and shown dates on arbitrary
// catalogue texts must never crash (a regex bound may be reached and is reported), and styled text of valid
// UTF-8 stays valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/error.h"
#include "engine/style/style.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

using namespace pelmora::engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!text::is_valid_utf8(input)) return 0;  // the modules hand over Python text, always valid
  const style::TextRules rules{
      [](std::string_view value) { return text::collapse_whitespace(value); },
      [](std::string_view value) { return text::collapse_whitespace(text::casefold(text::nfkd(value))); },
  };
  try {
    if (!text::is_valid_utf8(style::house_style(input)) || !text::is_valid_utf8(style::quality_label(input))) {
      std::abort();
    }
    (void)style::fact(input);
    // The input split in three: the name, the quality and the language of an item.
    const std::size_t third = input.size() / 3;
    style::ItemParts parts{.name = std::string(input.substr(0, third)),
                           .year = "2021",
                           .quality = std::string(input.substr(third, third)),
                           .language = std::string(input.substr(2 * third))};
    style::find_languages(parts.language, parts.languages);
    const style::ItemLabel label = style::item_label(parts, rules);
    if (!label.label.starts_with("[") || label.label.size() < label.title.size()) std::abort();
    (void)style::shown_date(input);
    (void)style::is_count_only_plot(input);
  } catch (const LimitExceeded&) {
  }
  return 0;
}
