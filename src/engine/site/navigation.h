// The rules of the primary source's directory pages that need no Python: the keys of channel names and
// search texts, the stable identifiers of categories, the order of distinct values, the labels of play
// entries and the arithmetic of browse windows. Plain functions of their arguments; any thread may call them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/site/policy.h"

namespace pelmora::engine::site {

// The matching key of a text already reduced to its comparison form (text::normalized): every character that
// is neither a word character nor white space becomes a blank, then words are joined by one space. Texts may
// hold surrogates in generalized UTF-8; invalid bytes count as neither word nor space.
std::string search_key(std::string_view normalized);

// The identifier of a category from the comparison form of its name: every run of characters that are not
// word characters becomes one "_", and "_" is trimmed from both ends ("series & novelas" gives
// "series_novelas"; punctuation alone gives the empty text).
std::string category_identifier(std::string_view normalized);

// Whether a validated site address is the live-TV home page, which the channel page stands for: its host
// (as urlsplit's hostname gives it) is a live-TV host and its path exactly "/" or "/index.html". Throws
// http::InvalidUrl for an address urlsplit refuses (site_url never gives one).
bool is_live_home(const SiteRules& rules, std::string_view address);

// The positions of the first occurrence of each distinct value, in order of first appearance.
std::vector<std::size_t> first_appearances(const std::vector<std::string>& values);

// The label of the play entry at position (counted from 0) of a title page: every player of a live page is
// "Assistir ao vivo"; otherwise the first is "Assistir agora" and the next ones "Assistir • Opção n", with n
// counted from 2.
std::string play_label(std::size_t position, bool live);

// One window of a listing of item_count items that starts at offset (offset is already at least 0; any
// value past the end is past the end).
struct BrowseWindow {
  enum class Next { kNone, kWindow, kSitePage };
  bool categories = false;  // the listing's sub-categories lead the window (the first window only)
  std::size_t begin = 0;    // the items [begin, end) of the listing
  std::size_t end = 0;
  Next next = Next::kNone;  // the one entry after the items
  std::uint64_t next_offset = 0;  // the start of the next window, for Next::kWindow
};
// page_size > 0; has_next_page: the listing names a next site page.
BrowseWindow browse_window(std::uint64_t offset, std::uint64_t page_size, std::size_t item_count, bool has_next_page);

}  // namespace pelmora::engine::site
