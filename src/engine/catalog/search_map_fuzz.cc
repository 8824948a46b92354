// libFuzzer target: any bytes as a search map. The scanner never fails; each record's link is non-empty and
// holds no quote, its text no line break; records come in order and entries only with accepted links.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/catalog/pages.h"
#include "engine/catalog/plain_rules.h"

namespace catalog = pelmora::engine::catalog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const catalog::PlainRules rules;
  std::string text = catalog::map_text(std::string_view(reinterpret_cast<const char*>(data), size));
  catalog::MapScanner scanner(text);
  const char* last = text.data();
  while (auto record = scanner.next()) {
    if (record->href.empty() || record->href.find_first_of("\"'") != std::string_view::npos) std::abort();
    if (record->text.find('\n') != std::string_view::npos || record->text.data() < last) std::abort();
    last = record->href.data() + record->href.size();
    if (auto entry = catalog::search_entry(rules, *record, "https://vod.example/")) {
      if (entry->title.empty() || !rules.allowed_link(entry->url, entry->url)) std::abort();
    }
  }
  return 0;
}
