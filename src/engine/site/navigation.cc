#include "engine/site/navigation.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>

#include "engine/http/url.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::site {

namespace {

// Calls visit(code point, bytes) for each code point of text; invalid bytes are one U+FFFD each, which is
// neither a word character nor white space, as in Python where such text would not exist.
template <class Visit>
void each_code_point(std::string_view text, Visit visit) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    bool valid = true;
    char32_t c = text::decode_utf8(text, pos, valid, text::Surrogates::kAllowed);
    visit(valid ? c : text::kReplacementCharacter, text.substr(start, pos - start));
  }
}

}  // namespace

std::string search_key(std::string_view normalized) {
  std::string blanked;
  blanked.reserve(normalized.size());
  each_code_point(normalized, [&](char32_t c, std::string_view bytes) {
    if (text::is_word(c) || text::is_space(c)) {
      blanked += bytes;
    } else {
      blanked += ' ';
    }
  });
  return text::collapse_whitespace(blanked);
}

std::string category_identifier(std::string_view normalized) {
  std::string joined;
  joined.reserve(normalized.size());
  bool in_run = false;
  each_code_point(normalized, [&](char32_t c, std::string_view bytes) {
    if (text::is_word(c)) {
      joined += bytes;
      in_run = false;
    } else if (!in_run) {
      joined += '_';
      in_run = true;
    }
  });
  return std::string(text::strip(joined, "_"));
}

bool is_live_home(const SiteRules& rules, std::string_view address) {
  http::UrlParts parts = http::urlsplit(address);
  std::optional<std::string> host = parts.hostname();
  if (!host) return false;
  const auto& hosts = rules.tv_hosts();
  if (std::find(hosts.begin(), hosts.end(), *host) == hosts.end()) return false;
  return parts.path == "/" || parts.path == "/index.html";
}

std::vector<std::size_t> first_appearances(const std::vector<std::string>& values) {
  std::unordered_map<std::string_view, bool> seen;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (seen.emplace(values[i], true).second) positions.push_back(i);
  }
  return positions;
}

std::string play_label(std::size_t position, bool live) {
  if (live) return "Assistir ao vivo";
  if (position == 0) return "Assistir agora";
  return "Assistir \u2022 Op\u00e7\u00e3o " + std::to_string(position + 1);
}

BrowseWindow browse_window(std::uint64_t offset, std::uint64_t page_size, std::size_t item_count, bool has_next_page) {
  BrowseWindow window;
  const std::uint64_t count = item_count;
  window.categories = offset == 0;
  window.begin = static_cast<std::size_t>(std::min(offset, count));
  // offset + page_size saturates instead of wrapping: a window that far out holds nothing.
  const std::uint64_t limit = offset > UINT64_MAX - page_size ? UINT64_MAX : offset + page_size;
  window.end = static_cast<std::size_t>(std::min(limit, count));
  if (limit < count) {
    window.next = BrowseWindow::Next::kWindow;
    window.next_offset = limit;
  } else if (has_next_page) {
    window.next = BrowseWindow::Next::kSitePage;
  }
  return window;
}

}  // namespace pelmora::engine::site
