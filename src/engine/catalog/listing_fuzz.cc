// libFuzzer target: any bytes as a listing page (and as the other pages of the site). The readers never
// fail, and every address they give is one the site-link rule accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/catalog/pages.h"
#include "engine/catalog/plain_rules.h"
#include "engine/html/document.h"

namespace catalog = pelmora::engine::catalog;
namespace html = pelmora::engine::html;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const catalog::PlainRules rules;
  constexpr std::string_view base = "https://vod.example/browse-x-1.html";
  html::Document document = html::Document::parse_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  catalog::Listing listing = catalog::listing(rules, document.root(), base);
  for (const catalog::Item& item : listing.items) {
    if (item.name.empty() || !rules.allowed_link(item.url, item.url)) std::abort();
  }
  if (listing.next_url && !rules.allowed_link(*listing.next_url, base)) std::abort();
  // The active entry's digits are the page number as written, "0" included; never negative.
  if (listing.page < 0) std::abort();
  (void)catalog::categories(rules, document.root(), base);
  (void)catalog::channels(rules, document.root(), "https://tv.example/");
  catalog::TitlePage page = catalog::title_page(rules, document.root(), base);
  if (page.categories.size() > catalog::kMaxFacts || page.tags.size() > catalog::kMaxFacts) std::abort();
  (void)catalog::search_sources(rules, document.root(), base);
  return 0;
}
