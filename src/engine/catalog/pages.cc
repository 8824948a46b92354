#include "engine/catalog/pages.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "engine/html/selector.h"
#include "engine/http/errors.h"
#include "engine/http/url.h"
#include "engine/json/reader.h"
#include "engine/text/entities.h"
#include "engine/text/regex.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::catalog {

namespace {

using html::Node;
using html::Selector;
using engine::text::Regex;

// The selectors of the pages, compiled once.
const Selector& selector(int which) {
  static const Selector selectors[] = {
      Selector("a[href]"),                                      // 0
      Selector(".pm-li-category"),                              // 1
      Selector(".navslide-wrap > ul"),                          // 2
      Selector(".pm-category-subcats a[href]"),                 // 3
      Selector("#pm-grid .thumbnail"),                          // 4
      Selector(".thumbnail"),                                   // 5
      Selector(".caption h3 a[href], h3 a[href]"),              // 6
      Selector(".pagination li.active"),                        // 7
      Selector(".pagination a[href], a[rel=\"next\"][href]"),   // 8
      Selector("#category-header h1, h1"),                      // 9
      Selector("script#rctv-portal-data"),                      // 10
      Selector(".catalog-row a.channel-card[href]"),            // 11
      Selector(".channel"),                                     // 12
      Selector(".card-label, .name"),                           // 13
      Selector("section.catalog-row"),                          // 14
      Selector("h2"),                                           // 15
      Selector(".card-number, .number"),                        // 16
      Selector("h1[itemprop=\"name\"], h1"),                    // 17
      Selector("meta[property], meta[name]"),                   // 18
      Selector("[itemprop=\"description\"], .watch-channel-description"),  // 19
      Selector("dl dt"),                                        // 20
      Selector("meta[itemprop=\"uploadDate\"]"),                // 21
      Selector("iframe[src], iframe[data-src], a[href]"),       // 22
      Selector("script"),                                       // 23
  };
  return selectors[which];
}
enum : int {
  kLinkSelector, kCategoryCards, kMenuLists, kSubcategoryLinks, kGridCards, kCards, kCardLink, kActivePage,
  kPageLinks, kListingHeading, kPortal, kChannelCards, kChannelFallback, kChannelName, kChannelSection,
  kSectionHeading, kChannelNumber, kTitleHeading, kMeta, kDescription, kTerms, kUpload, kPlayerLinks,
  kScripts,
};

// The spaced text of an element.
std::string text_of(Node node) { return node.get_text(" ", true); }

std::string path_of(std::string_view url) {
  try {
    return engine::http::urlsplit(url).path;
  } catch (const engine::http::HttpError&) {
    return {};
  }
}

// Whether text is one or more decimal digits.
bool is_decimal(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (digit_value(engine::text::decode_utf8(text, pos)) < 0) return false;
  }
  return true;
}

std::optional<std::string> resolved(const SiteRules& rules, Node link, std::string_view base) {
  auto href = link.get("href");
  if (!href) return std::nullopt;
  auto url = rules.allowed_link(*href, base);
  if (!url || url->empty()) return std::nullopt;
  return url;
}

// A list of texts with a set beside it, for the first-seen tests of the pages.
struct Seen {
  std::unordered_set<std::string> set;
  bool has(const std::string& value) const { return set.count(value) != 0; }
  void add(const std::string& value) { set.insert(value); }
};

}  // namespace

std::optional<Item> make_item(const SiteRules& rules, std::string_view title, std::string_view url,
                              std::string_view thumb, std::string_view action, bool checked) {
  std::string name = rules.clean_text(title);
  if (name.empty() || rules.is_adult(name)) return std::nullopt;
  if (!checked && !rules.allowed_link(url, url)) return std::nullopt;
  Item item;
  item.url = std::string(url);
  if (!action.empty()) item.action = std::string(action);
  else item.action = path_of(url).starts_with("/browse-") ? "browse" : "details";
  item.thumb = std::string(thumb);
  item.info = title_info(rules, name);
  item.quality = quality(name);
  item.language = languages(rules, name);
  item.name = std::move(name);
  return item;
}

std::string image(const SiteRules& rules, Node node, std::string_view base) {
  if (!node) return {};
  Node picture;
  if (node.is_element() && node.name() == "img") {
    picture = node;
  } else {
    for (Node descendant : node.descendants()) {
      if (descendant.is_element() && descendant.name() == "img") {
        picture = descendant;
        break;
      }
    }
  }
  if (!picture) return {};
  std::string_view address;
  for (std::string_view name : {"data-echo", "data-src", "data-original", "src"}) {
    address = picture.get(name).value_or("");
    if (!address.empty()) break;
  }
  if (address.empty() || address.find("echo-lzld") != std::string_view::npos) return {};
  return rules.allowed_link(address, base).value_or("");
}

std::vector<Item> categories(const SiteRules& rules, Node root, std::string_view base) {
  // The cover pass keeps each address's picture (the last card's wins) and its first card (which names
  // a category of the card pass), in the order of first appearance.
  struct Cover {
    std::string url;
    std::string picture;
    Node card;
  };
  std::vector<Cover> covers;
  std::unordered_map<std::string, std::size_t> cover_index;
  for (Node card : selector(kCategoryCards).select(root)) {
    Node link = selector(kLinkSelector).select_one(card);
    if (!link) continue;
    auto url = rules.allowed_link(*link.get("href"), base);
    if (!url) continue;
    std::string picture = image(rules, card, base);
    auto [it, added] = cover_index.emplace(*url, covers.size());
    if (added) covers.push_back({*url, std::move(picture), card});
    else covers[it->second].picture = std::move(picture);
  }
  auto picture_of = [&](const std::string& url) -> std::string {
    auto it = cover_index.find(url);
    return it == cover_index.end() ? std::string() : covers[it->second].picture;
  };

  std::vector<Item> items;
  Seen seen;
  for (Node list : selector(kMenuLists).select(root)) {
    for (Node entry : list.children()) {
      if (!entry.is_element() || entry.name() != "li") continue;
      Node link;
      for (Node child : entry.children()) {
        if (child.is_element() && child.name() == "a") {
          link = child;
          break;
        }
      }
      if (!link) continue;
      auto href = link.get("href");
      if (!href) continue;
      auto url = rules.allowed_link(*href, base);
      if (!url) continue;
      std::string path = path_of(*url);
      if (!path.starts_with("/browse-") && path != "/topvideos.html" && path != "/newvideos.html") continue;
      if (seen.has(*url)) continue;
      auto item = make_item(rules, text_of(link), *url, picture_of(*url), "browse", true);
      if (!item) continue;
      item->kind = "category";
      item->plot = "Explore os t\u00edtulos e as categorias dispon\u00edveis em " + item->name + ".";
      seen.add(*url);
      items.push_back(std::move(*item));
    }
  }
  for (const Cover& cover : covers) {
    if (seen.has(cover.url)) continue;
    auto item = make_item(rules, text_of(cover.card), cover.url, cover.picture, "browse", true);
    if (!item) continue;
    item->kind = "category";
    items.push_back(std::move(*item));
  }
  return items;
}

std::vector<Item> subcategories(const SiteRules& rules, Node root, std::string_view base) {
  std::vector<Item> items;
  Seen seen;
  for (Node link : selector(kSubcategoryLinks).select(root)) {
    auto url = resolved(rules, link, base);
    if (!url || seen.has(*url)) continue;
    auto item = make_item(rules, text_of(link), *url, "", "browse", true);
    if (!item) continue;
    item->kind = "category";
    seen.add(*url);
    items.push_back(std::move(*item));
  }
  return items;
}

Listing listing(const SiteRules& rules, Node root, std::string_view base) {
  Listing result;
  std::vector<Node> cards = selector(kGridCards).select(root);
  if (cards.empty()) cards = selector(kCards).select(root);
  Seen seen;
  for (Node card : cards) {
    Node link = selector(kCardLink).select_one(card);
    if (!link) continue;
    auto url = resolved(rules, link, base);
    if (!url || seen.has(*url)) continue;
    auto title_attribute = link.get("title");
    std::string title =
        title_attribute && !title_attribute->empty() ? std::string(*title_attribute) : text_of(link);
    auto item = make_item(rules, title, *url, image(rules, card, base), {}, true);
    if (!item) continue;
    seen.add(*url);
    result.items.push_back(std::move(*item));
  }

  std::string next_page;  // the text of the page number after this one
  if (Node active = selector(kActivePage).select_one(root)) {
    std::string digits = active.get_text("", true);
    if (is_decimal(digits)) {
      // A page number beyond Kodi's integers is no page number.
      if (auto page = info_number(ascii_number(digits))) result.page = *page;
    }
  }
  next_page = std::to_string(result.page + 1);
  for (Node link : selector(kPageLinks).select(root)) {
    std::string text = text_of(link);
    auto url = resolved(rules, link, base);
    if (!url) continue;
    bool next = false;
    if (auto rel = link.find_attribute("rel")) {
      std::vector<std::string_view> tokens = rel->is_list() ? rel->tokens() : engine::text::split(rel->value());
      next = std::find(tokens.begin(), tokens.end(), "next") != tokens.end();
    }
    next = next || text == "\u00bb" || text == "\u203a" || text == "Pr\u00f3xima" || text == "Pr\u00f3ximo" ||
           (is_decimal(text) && ascii_number(text) == next_page);
    if (next) {
      result.next_url = std::move(url);
      break;
    }
  }
  if (Node heading = selector(kListingHeading).select_one(root)) result.title = rules.clean_text(text_of(heading));
  else result.title = "Destaques";
  if (result.page == 1) result.categories = subcategories(rules, root, base);
  return result;
}

namespace {

// The channel descriptions of the portal data: URL to cleaned description. Any fault of the JSON text
// (deep nesting included) gives none.
std::unordered_map<std::string, std::string> portal_descriptions(const SiteRules& rules, std::string_view raw,
                                                                 std::string_view base) {
  struct Record {
    std::optional<std::string> href, description;
  };
  std::vector<Record> records;
  bool records_valid = false;  // the last "channels" member of the top object is a list
  try {
    engine::json::Reader reader(raw);
    engine::json::Event event;
    std::size_t depth = 0;
    bool top_object = false;
    bool in_channels = false;   // inside the value of a top-level "channels" member
    std::string key1, key3;     // the pending member names at depths 1 and 3
    bool expect_value1 = false, expect_value3 = false;
    while (reader.next(event)) {
      using engine::json::Token;
      bool opens = event.token == Token::BeginObject || event.token == Token::BeginArray;
      bool closes = event.token == Token::EndObject || event.token == Token::EndArray;
      if (closes) {
        --depth;
        if (depth == 1 && in_channels) in_channels = false;
        continue;
      }
      if (depth == 0 && event.token == Token::BeginObject) top_object = true;
      if (event.token == Token::Key) {
        if (depth == 1) {
          key1 = std::string(event.text);
          expect_value1 = true;
        } else if (depth == 3 && in_channels) {
          key3 = std::string(event.text);
          expect_value3 = true;
        }
        continue;
      }
      // A value.
      if (depth == 1 && expect_value1) {
        expect_value1 = false;
        if (key1 == "channels") {
          records.clear();
          records_valid = event.token == Token::BeginArray;
          in_channels = records_valid;
        }
      } else if (depth == 2 && in_channels) {
        // An element of the list: only objects are records; others are kept as placeholders.
        records.push_back({});
        if (event.token != Token::BeginObject) records.back().href = std::nullopt;
      } else if (depth == 3 && in_channels && expect_value3) {
        expect_value3 = false;
        Record& record = records.back();
        std::optional<std::string> value;
        if (event.token == Token::String && !event.has_surrogates) value = std::string(event.text);
        if (key3 == "href") record.href = std::move(value);
        else if (key3 == "description") record.description = std::move(value);
      }
      if (opens) ++depth;
    }
    if (!top_object) return {};
  } catch (const engine::Error&) {
    return {};
  }
  std::unordered_map<std::string, std::string> descriptions;
  if (!records_valid) return descriptions;
  for (const Record& record : records) {
    if (!record.href || !record.description) continue;
    if (auto url = rules.allowed_link(*record.href, base)) descriptions[*url] = rules.clean_text(*record.description);
  }
  return descriptions;
}

const Regex& watching_prefix() {
  static const Regex pattern(R"(^Assistindo\s*)", {.ignore_case = true});
  return pattern;
}
const Regex& group_prefix() {
  static const Regex pattern(R"(^\s*★?\s*RC\s*\|\s*)", {.ignore_case = true});
  return pattern;
}
const Regex& channel_number_pattern() {
  static const Regex pattern(R"((?:CANAL\s+)?(\d+))", {.ignore_case = true});
  return pattern;
}

std::string without_prefix(const Regex& prefix, std::string text) {
  if (auto found = prefix.match(text)) return text.substr(found->end());
  return text;
}

}  // namespace

Channels channels(const SiteRules& rules, Node root, std::string_view base) {
  std::unordered_map<std::string, std::string> descriptions;
  if (Node portal = selector(kPortal).select_one(root)) {
    descriptions = portal_descriptions(rules, portal.get_text(), base);
  }
  Channels result;
  std::unordered_map<std::string, std::size_t> group_index;
  Seen seen;
  auto group_list = [&](const std::string& group) -> std::vector<std::string>& {
    auto [it, added] = group_index.emplace(group, result.groups.size());
    if (added) result.groups.push_back({group, {}});
    return result.groups[it->second].second;
  };
  std::vector<Node> cards = selector(kChannelCards).select(root);
  if (cards.empty()) cards = selector(kChannelFallback).select(root);
  for (Node card : cards) {
    Node anchor = card.name() == "a" && card.get("href") ? card : selector(kLinkSelector).select_one(card);
    Node name = selector(kChannelName).select_one(card);
    if (!anchor || !name) continue;
    auto url = rules.allowed_link(*anchor.get("href"), base);
    if (!url) continue;
    std::string title = without_prefix(watching_prefix(), text_of(name));
    std::string group;
    if (Node section = selector(kChannelSection).find_parent(card)) {
      if (Node heading = selector(kSectionHeading).select_one(section))
        group = without_prefix(group_prefix(), text_of(heading));
    }
    if (!group.empty() && rules.is_adult(group)) continue;
    if (seen.has(*url)) {
      if (!group.empty()) {
        std::vector<std::string>& list = group_list(group);
        if (std::find(list.begin(), list.end(), *url) == list.end()) list.push_back(*url);
      }
      continue;
    }
    auto item = make_item(rules, title, *url, image(rules, card, base), "details", true);
    if (!item) continue;
    Node number = selector(kChannelNumber).select_one(card);
    item->channel = true;
    auto description = descriptions.find(*url);
    item->plot = description == descriptions.end() ? std::string() : description->second;
    if (number) {
      std::string digits_text = text_of(number);
      if (auto found = channel_number_pattern().fullmatch(digits_text)) {
        std::string_view digits = found->group(1);
        item->channel_number = info_number(ascii_number(digits));
        item->sorttitle = std::string(digits) + " " + title;
      }
    }
    seen.add(*url);
    if (!group.empty()) group_list(group).push_back(*url);
    result.items.push_back(std::move(*item));
  }
  return result;
}

TitlePage title_page(const SiteRules& rules, Node root, std::string_view base) {
  TitlePage page;
  Node heading = selector(kTitleHeading).select_one(root);
  std::optional<std::string> og_title, og_image, og_description, description_meta;
  for (Node meta : selector(kMeta).select(root)) {
    std::string_view key = meta.get("property").value_or("");
    if (key.empty()) key = meta.get("name").value_or("");
    std::string value(meta.get("content").value_or(""));
    if (key == "og:title") og_title = value;
    else if (key == "og:image") og_image = value;
    else if (key == "og:description") og_description = value;
    else if (key == "description") description_meta = value;
  }
  if (heading) page.title = rules.clean_text(text_of(heading));
  else page.title = og_title ? rules.clean_text(*og_title) : "V\u00eddeo";
  page.cover = rules.allowed_link(og_image.value_or(""), base).value_or("");
  page.description = selector(kDescription).select_one(root);

  // Each term reads the first dd among its following siblings. The dd of every term is found in one
  // backward pass over its parent's children, and each dd's link texts are read once.
  std::unordered_map<std::uint32_t, Node> dd_of;  // term index to its dd
  std::unordered_map<std::uint32_t, std::vector<std::string>> texts_of;  // dd index to its link texts
  std::unordered_set<std::uint32_t> parents_done;
  bool adult_category = false;
  for (Node term : selector(kTerms).select(root)) {
    Node parent = term.parent();
    if (parents_done.insert(parent.index()).second) {
      Node last_dd;
      std::vector<Node> children;
      for (Node child : parent.children()) children.push_back(child);
      for (auto it = children.rbegin(); it != children.rend(); ++it) {
        if (!it->is_element()) continue;
        if (it->name() == "dt") dd_of[it->index()] = last_dd;
        if (it->name() == "dd") last_dd = *it;
      }
    }
    Node values = dd_of[term.index()];
    if (!values) continue;
    std::string key = rules.normalized(term.get_text());
    std::vector<std::string>* target = key == "categoria" ? &page.categories : key == "tags" ? &page.tags : nullptr;
    if (!target) continue;
    auto [texts, added] = texts_of.try_emplace(values.index());
    if (added) {
      for (Node link : values.descendants()) {
        if (link.is_element() && link.name() == "a") texts->second.push_back(rules.clean_text(text_of(link)));
      }
      if (target == &page.categories) {
        for (const std::string& text : texts->second) adult_category = adult_category || rules.is_adult(text);
      }
    } else if (target == &page.categories && !adult_category) {
      // The texts were read for tags first: test them now that they count as categories.
      for (const std::string& text : texts->second) adult_category = adult_category || rules.is_adult(text);
    }
    for (const std::string& text : texts->second) {
      if (target->size() >= kMaxFacts) break;
      target->push_back(text);
    }
  }
  page.adult = rules.is_adult(page.title) || adult_category;
  if (og_description && !og_description->empty()) page.meta_plot = rules.clean_text(*og_description);
  else if (description_meta) page.meta_plot = rules.clean_text(*description_meta);

  if (Node upload = selector(kUpload).select_one(root)) {
    static const Regex stamp(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})");
    std::string_view content = upload.get("content").value_or("");
    if (auto found = stamp.match(content)) {
      std::string value(content.substr(0, found->end()));
      std::replace(value.begin(), value.end(), 'T', ' ');
      page.dateadded = std::move(value);
    }
  }
  Seen players;
  for (Node element : selector(kPlayerLinks).select(root)) {
    std::optional<std::string_view> value = element.get("src");
    if (!value || value->empty()) value = element.get("data-src");
    if (!value || value->empty()) value = element.get("href");
    if (!value) continue;
    auto url = rules.allowed_link(*value, base);
    if (!url || !rules.is_player_path(path_of(*url)) || players.has(*url)) continue;
    players.add(*url);
    page.players.push_back(*url);
  }
  for (const std::string& player : page.players) {
    if (rules.is_live_player_path(path_of(player))) {
      page.live = true;
      break;
    }
  }
  return page;
}

html::Node first_image(Node description) {
  if (!description) return {};
  for (Node node : description.descendants()) {
    if (node.is_element() && node.name() == "img") return node;
  }
  return {};
}

namespace {

// The search-map names of a script's text: the matches of \bnome\s*:\s*["']([^"']+\.txt)["'], found
// left to right without overlap. The pattern would scan to the next quote again for every "nome" before it;
// here that quote is looked up once for all of them.
std::vector<std::string_view> map_names(std::string_view text) {
  static const Regex prefix(R"(\bnome\s*:\s*["\'])");
  std::vector<std::string_view> names;
  std::size_t quote = 0;  // the first quote at or after the last place asked for, or npos
  bool quote_known = false;
  std::size_t pos = 0;  // where the next match may start
  for (const auto& found : prefix.finditer(text)) {
    if (found.start() < pos) continue;
    std::size_t value = found.end();
    if (!quote_known || (quote != std::string_view::npos && quote < value)) {
      quote = text.find_first_of("\"'", value);
      quote_known = true;
    }
    if (quote == std::string_view::npos) break;  // no later "nome" has a closing quote either
    std::string_view name = text.substr(value, quote - value);
    if (name.size() > 4 && name.ends_with(".txt")) {
      names.push_back(name);
      pos = quote + 1;
    }
  }
  return names;
}

}  // namespace

std::vector<std::string> search_sources(const SiteRules& rules, Node root, std::string_view base) {
  std::vector<std::string> paths;
  Seen seen;
  for (Node script : selector(kScripts).select(root)) {
    std::string raw = script.get_text();
    for (std::string_view name : map_names(raw)) {
      auto url = rules.allowed_link(name, base);
      if (!url || url->empty() || seen.has(*url)) continue;
      seen.add(*url);
      paths.push_back(*url);
    }
  }
  return paths;
}

std::string map_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return engine::text::to_valid_utf8(bytes);
}

namespace {
bool is_quote(char c) { return c == '"' || c == '\''; }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

MapScanner::MapScanner(std::string_view text) : text_(text) {
  std::size_t last_quote = std::string_view::npos;
  for (std::size_t k = text.size(); k-- > 0;) {
    if (is_quote(text[k])) {
      last_quote = k;
      break;
    }
  }
  // Every place where href= with its quoted value can stand, whatever anchor it may belong to.
  for (std::size_t r = 0; r + 6 < text.size(); ++r) {
    if (lower_ascii(text[r]) != 'h' || lower_ascii(text[r + 1]) != 'r' || lower_ascii(text[r + 2]) != 'e' ||
        lower_ascii(text[r + 3]) != 'f' || text[r + 4] != '=' || !is_quote(text[r + 5]) || is_quote(text[r + 6]))
      continue;
    if (last_quote == std::string_view::npos || last_quote <= r + 6) break;
    hrefs_.push_back(r);
  }
}

std::optional<MapScanner::Record> MapScanner::next() {
  while (pos_ < text_.size()) {
    if (pos_ > 0 && text_[pos_ - 1] != '\n') {
      std::size_t line_break = text_.find('\n', pos_);
      if (line_break == std::string_view::npos) return std::nullopt;
      pos_ = line_break + 1;
      continue;
    }
    std::size_t line_start = pos_;
    std::size_t line_end = text_.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text_.size();
    for (std::size_t q = text_.find('<', line_start); q < line_end; q = text_.find('<', q + 1)) {
      if (q + 2 >= text_.size() || lower_ascii(text_[q + 1]) != 'a') continue;
      std::size_t after_space = q + 2;
      if (!engine::text::is_space(engine::text::decode_utf8(text_, after_space))) continue;
      // [^>]* runs to the first '>' after "<a": the last href within that reach is the one the pattern's
      // backtracking finds first.
      if (gt_ < q + 2 || gt_ == 0) {
        gt_ = text_.find('>', q + 2);
        if (gt_ == std::string_view::npos) gt_ = text_.size();
      }
      auto it = std::lower_bound(hrefs_.begin(), hrefs_.end(), gt_);
      if (it == hrefs_.begin()) continue;
      std::size_t r = *--it;
      if (r < after_space) continue;
      std::size_t value = r + 6;
      std::size_t close = value;
      while (!is_quote(text_[close])) ++close;
      pos_ = close + 1;
      return Record{text_.substr(line_start, q - line_start), text_.substr(value, close - value)};
    }
    pos_ = line_end + 1;
  }
  return std::nullopt;
}

std::optional<SearchEntry> search_entry(const SiteRules& rules, const MapScanner::Record& record,
                                        std::string_view base) {
  // Tags removed as "<[^>]*>" removes them: once a "<" has no ">" after it, no later one has either.
  std::string plain;
  std::string_view text = record.text;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('<', pos);
    std::size_t close = open == std::string_view::npos ? open : text.find('>', open);
    if (close == std::string_view::npos) {
      plain.append(text.substr(pos));
      break;
    }
    plain.append(text.substr(pos, open - pos));
    pos = close + 1;
  }
  std::string title = rules.clean_text(plain);
  while (!title.empty() && (title.back() == ' ' || title.back() == '-')) title.pop_back();
  if (title.empty()) return std::nullopt;
  auto url = rules.allowed_link(engine::text::html_unescape(record.href), base);
  if (!url || rules.is_adult(title)) return std::nullopt;
  return SearchEntry{std::move(title), std::move(*url)};
}

}  // namespace pelmora::engine::catalog
