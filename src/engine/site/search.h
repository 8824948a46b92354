// The rules of the catalogue search that need no Python: the cut of a query, the mark-up and edges of a
// search-map title, which maps a complete-map query reads, the order of the result list and the window of
// one result page. Plain functions of their arguments; any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::site {

// The first limit code points of a text in generalized UTF-8 (a surrogate or a character beyond the BMP
// counts as one, as in a Python str); the whole text when it is shorter.
std::string_view first_code_points(std::string_view text, std::size_t limit);

// The title of a search-map entry without its mark-up: every "<" up to the next ">" (across lines) removed,
// as re.sub("<[^>]*>", "", title) does; a "<" without a later ">" stays.
std::string without_tags(std::string_view title);

// The title without trailing blanks and hyphens (rstrip(" -")).
std::string_view without_trailing_dashes(std::string_view title);

// The queries that take whole maps, by the comparison form of the query: "mapa completo" takes every map
// but the film maps, "mapa filmes completo" only the film maps (a map address holding "mapafilmes").
enum class CompleteMap { kNone, kAll, kFilms };
CompleteMap complete_map(std::string_view normalized_query);
bool reads_map(CompleteMap query, std::string_view source);

// The positions of the results in ascending order of their sort keys (byte order of UTF-8, which is code-
// point order); equal keys keep their order.
std::vector<std::size_t> result_order(const std::vector<std::string>& keys);

// The window of one result page: results [begin, end) of count, and whether a next page follows. page is
// at least 1 (a page too large for 64 bits is given as UINT64_MAX); the products saturate, so a huge page
// gives an empty window and no next page.
struct ResultWindow {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool next = false;
};
ResultWindow result_window(std::uint64_t page, std::uint64_t page_size, std::size_t count);

}  // namespace pelmora::engine::site
