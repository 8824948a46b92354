// libFuzzer target: any text as a title. The title rules never fail (no match limit either) and keep their
// shapes: numbers are ASCII digits, one separator fewer than numbers, Kodi's integers in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/catalog/pages.h"
#include "engine/catalog/plain_rules.h"
#include "engine/catalog/rules.h"

namespace catalog = pelmora::engine::catalog;

namespace {
void check(bool condition) {
  if (!condition) std::abort();
}
bool is_number(const std::string& text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const catalog::PlainRules rules;
  std::string_view title(reinterpret_cast<const char*>(data), size);
  catalog::TitleInfo info = catalog::title_info(rules, title);
  for (const auto& number : {info.year, info.episode, info.season})
    check(!number || (*number >= 0 && *number <= catalog::kMaxInfoNumber));
  check(info.mediatype == "episode" || info.mediatype == "tvshow" || info.mediatype == "movie");
  check(info.episode.has_value() == (info.mediatype == "episode"));
  (void)catalog::collection_title(rules, title);
  if (auto run = catalog::content_sequence(rules, title)) {
    check(!run->numbers.empty() && run->separators.size() + 1 == run->numbers.size());
    for (const std::string& number : run->numbers) check(is_number(number));
    check(!run->part || is_number(*run->part));
  }
  (void)catalog::quality(title);
  (void)catalog::make_item(rules, title, "https://vod.example/browse-x.html");
  return 0;
}
