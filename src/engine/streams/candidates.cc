#include "engine/streams/candidates.h"

#include <algorithm>
#include <numeric>

#include "engine/http/ascii.h"

namespace pelmora::engine::streams {

namespace {

bool is_media_type(std::string_view content_type) {
  return content_type.starts_with("video/") || content_type.starts_with("audio/");
}

// The body opens like a page or a JSON error object: after leading ASCII white space, with its ASCII
// letters lower-cased.
bool opens_like_document(std::string_view prefix) {
  std::size_t start = prefix.find_first_not_of(" \t\n\r\v\f");
  if (start == std::string_view::npos) return false;
  std::string_view rest = prefix.substr(start);
  for (std::string_view mark : {std::string_view("<!doctype"), std::string_view("<html"), std::string_view("{\"error")}) {
    if (rest.size() < mark.size()) continue;
    if (std::equal(mark.begin(), mark.end(), rest.begin(), [](char m, char c) { return m == http::ascii_lower(c); })) return true;
  }
  return false;
}

bool is_playlist(std::string_view prefix) {
  std::size_t start = prefix.find_first_not_of(std::string_view("\xEF\xBB\xBF \t\r\n"));
  return start != std::string_view::npos && prefix.substr(start).starts_with("#EXTM3U");
}

bool is_container(std::string_view prefix) {
  if (prefix.size() >= 8 && prefix.substr(4, 4) == "ftyp") return true;
  for (std::string_view signature : {std::string_view("\x1A\x45\xDF\xA3"), std::string_view("ID3"),
                                     std::string_view("OggS"), std::string_view("fLaC"), std::string_view("RIFF")}) {
    if (prefix.starts_with(signature)) return true;
  }
  // A transport stream: the sync byte at the start of its first two 188-byte packets.
  return prefix.size() > 188 && prefix[0] == '\x47' && prefix[188] == '\x47';
}

}  // namespace

std::vector<std::size_t> candidate_order(std::span<const VariantRank> variants, std::size_t listed_count) {
  auto rank = [&](const VariantRank& variant) {
    return variant.listed ? *variant.listed : variant.direct ? listed_count : listed_count + 1;
  };
  std::vector<std::size_t> order(variants.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return rank(variants[a]) < rank(variants[b]); });
  return order;
}

ProbeKind classify_probe(std::string_view prefix, std::string_view content_type) {
  if (prefix.empty() || content_type == "text/html" || content_type == "application/json" ||
      opens_like_document(prefix)) {
    return ProbeKind::document;
  }
  if (is_playlist(prefix)) return ProbeKind::playlist;
  if (is_container(prefix) || is_media_type(content_type)) return ProbeKind::stream;
  return ProbeKind::unsupported;
}

std::string_view stream_mime_type(std::string_view content_type) {
  return is_media_type(content_type) ? content_type : std::string_view("video/mp4");
}

}  // namespace pelmora::engine::streams
