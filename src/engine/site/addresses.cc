#include "engine/site/addresses.h"

#include <algorithm>

#include "engine/http/ascii.h"


namespace pelmora::engine::site {

namespace {

constexpr std::string_view kMediaSuffixes[] = {".mp4", ".m3u8", ".mpd", ".mkv", ".webm", ".m4v", ".mov", ".avi", ".ts"};

bool ascii_iends_with(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  std::string_view end = text.substr(text.size() - suffix.size());
  return std::equal(end.begin(), end.end(), suffix.begin(), [](char a, char b) { return http::ascii_lower(a) == b; });
}

}  // namespace

bool media_path(std::string_view path) {
  // The suffixes are ASCII; Python's lower() maps no other character onto an ASCII letter except the Kelvin
  // sign (to "k"), which no suffix holds, so comparing the ASCII letters case-blind gives lower()'s answer.
  return std::any_of(std::begin(kMediaSuffixes), std::end(kMediaSuffixes),
                     [&](std::string_view suffix) { return ascii_iends_with(path, suffix); });
}

AddressKind address_kind(const SiteRules& rules, std::string_view hostname, std::string_view path) {
  const auto& hosts = rules.site_hosts();
  if (hostname.empty() || std::find(hosts.begin(), hosts.end(), hostname) == hosts.end()) return AddressKind::kForeign;
  if (path == kVodPlayerPath || path == kLivePlayerPath) return AddressKind::kPlayer;
  if (media_path(path)) return AddressKind::kMedia;
  if (path.starts_with("/browse-")) return AddressKind::kListing;
  return AddressKind::kTitlePage;
}

}  // namespace pelmora::engine::site
