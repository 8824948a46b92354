#include "engine/site/search.h"

#include <algorithm>
#include <numeric>

namespace pelmora::engine::site {

namespace {

// a * b, or UINT64_MAX when the product does not fit.
std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

}  // namespace

std::string_view first_code_points(std::string_view text, std::size_t limit) {
  std::size_t seen = 0;
  for (std::size_t pos = 0; pos < text.size(); ++pos) {
    // A code point starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) continue;
    if (seen == limit) return text.substr(0, pos);
    ++seen;
  }
  return text;
}

std::string without_tags(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  std::size_t pos = 0;
  while (pos < title.size()) {
    std::size_t open = title.find('<', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = title.find('>', open + 1);
    if (close == std::string_view::npos) break;
    out.append(title.substr(pos, open - pos));
    pos = close + 1;
  }
  out.append(title.substr(pos));
  return out;
}

std::string_view without_trailing_dashes(std::string_view title) {
  std::size_t end = title.find_last_not_of(" -");
  return end == std::string_view::npos ? std::string_view() : title.substr(0, end + 1);
}

CompleteMap complete_map(std::string_view normalized_query) {
  if (normalized_query == "mapa completo") return CompleteMap::kAll;
  if (normalized_query == "mapa filmes completo") return CompleteMap::kFilms;
  return CompleteMap::kNone;
}

bool reads_map(CompleteMap query, std::string_view source) {
  const bool films = source.find("mapafilmes") != std::string_view::npos;
  switch (query) {
    case CompleteMap::kAll:
      return !films;
    case CompleteMap::kFilms:
      return films;
    case CompleteMap::kNone:
      break;
  }
  return true;
}

std::vector<std::size_t> result_order(const std::vector<std::string>& keys) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

ResultWindow result_window(std::uint64_t page, std::uint64_t page_size, std::size_t count) {
  const std::uint64_t total = count;
  const std::uint64_t begin = saturated_product(page - 1, page_size);
  const std::uint64_t end = saturated_product(page, page_size);
  ResultWindow window;
  window.begin = static_cast<std::size_t>(std::min(begin, total));
  window.end = static_cast<std::size_t>(std::min(std::max(end, begin), total));
  window.next = end < total;
  return window;
}

}  // namespace pelmora::engine::site
