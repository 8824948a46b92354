// The catalogue's page readers: the records that the content site's pages give, read from the HTML
// engine's tree (the trees of Beautiful Soup with html.parser) by the rules of the catalogue parser. The
// module layer turns the records into Python dictionaries.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalog/rules.h"
#include "engine/html/document.h"

namespace pelmora::engine::catalog {

// A catalogue item, with the keys that the producers add after the eight of every item.
struct Item {
  std::string name, url, action, thumb;
  TitleInfo info;
  std::string quality, language;
  std::string kind;  // "" when the item has no "kind"
  // Category menu and live channels.
  std::optional<std::string> plot;
  // Live channels.
  bool channel = false;  // is_live, kind "channel", language "Ao vivo", mediatype "video", genre
  std::optional<long long> channel_number;
  std::optional<std::string> sorttitle;
};

// The catalogue item of a title and address, or nullopt when it is refused. checked: url is what the
// site-link rule gave, which the rule gives back unchanged, so it is not checked again.
std::optional<Item> make_item(const SiteRules& rules, std::string_view title, std::string_view url,
                              std::string_view thumb = {}, std::string_view action = {}, bool checked = false);

// The picture address of a node (its first img when it is not one), or "".
std::string image(const SiteRules& rules, html::Node node, std::string_view base);

// The site's category page: the menu's categories, then the cards'.
std::vector<Item> categories(const SiteRules& rules, html::Node root, std::string_view base);

// A listing page. The items are the cards' items before the series merge.
struct Listing {
  std::string title;
  std::vector<Item> items;
  std::vector<Item> categories;
  std::optional<std::string> next_url;
  long long page = 1;
};
std::vector<Item> subcategories(const SiteRules& rules, html::Node root, std::string_view base);
Listing listing(const SiteRules& rules, html::Node root, std::string_view base);

// The live-TV page.
struct Channels {
  std::vector<Item> items;
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;  // in order of entry
};
Channels channels(const SiteRules& rules, html::Node root, std::string_view base);

// What a title page gives before its description is read into content items.
struct TitlePage {
  std::string title;
  std::string cover;
  html::Node description;  // the null node when the page has none
  std::vector<std::string> categories;  // at most kMaxFacts
  std::vector<std::string> tags;        // at most kMaxFacts
  bool adult = false;                   // the title or any category text read is adult
  std::string meta_plot;                // og:description, else description, else ""
  std::optional<std::string> dateadded;
  std::vector<std::string> players;
  bool live = false;
};
inline constexpr std::size_t kMaxFacts = 200;
TitlePage title_page(const SiteRules& rules, html::Node root, std::string_view base);
// The description's first img element, or the null node.
html::Node first_image(html::Node description);

// Search pages and search maps.
std::vector<std::string> search_sources(const SiteRules& rules, html::Node root, std::string_view base);

// The map text of search-map bytes: UTF-8 without a leading byte-order mark, invalid bytes as U+FFFD.
std::string map_text(std::string_view bytes);

// The records of a map text, found one at a time: group 1 (the line before its anchor) and group 2 (the
// anchor's href as written) of each match of ^(.*?)<a\s+[^>]*href=["']([^"']+)["'] (ignoring case,
// multi-line), in time linear in the text (up to a logarithm) instead of the pattern's quadratic scan.
class MapScanner {
 public:
  explicit MapScanner(std::string_view text);
  struct Record {
    std::string_view text;
    std::string_view href;
  };
  std::optional<Record> next();

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::size_t> hrefs_;  // starts of every href=<quote><non-quote>...<quote>, ascending
  std::size_t gt_ = 0;              // the last '>' position looked up, for the forward scan
};

// A search entry of a record (title cleaned, link resolved), or nullopt for a record that gives none.
// seen holds the addresses given so far.
struct SearchEntry {
  std::string title;
  std::string url;
};
std::optional<SearchEntry> search_entry(const SiteRules& rules, const MapScanner::Record& record,
                                        std::string_view base);

}  // namespace pelmora::engine::catalog
