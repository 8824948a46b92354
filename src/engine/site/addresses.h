// What a site address is to the primary source's option and playback steps, told by its host name and path
// alone: a page that can be described or expanded, a player page, a media file, or an address elsewhere.
// Plain functions; SiteRules is read only.
#pragma once

#include <string_view>

#include "engine/site/policy.h"

namespace pelmora::engine::site {

// Whether path (the path component of an address, without its query) names a media file: it ends, in any
// letter case, with one of ".mp4", ".m3u8", ".mpd", ".mkv", ".webm", ".m4v", ".mov", ".avi", ".ts".
bool media_path(std::string_view path);

enum class AddressKind {
  kForeign,    // a host outside the site's hosts (or none): played as it is
  kPlayer,     // one of the site's player page paths
  kMedia,      // a media file on a site host
  kListing,    // a listing page of the site: a path that starts with "/browse-"
  kTitlePage,  // any other page of the site
};

// The kind of an address with the host name that urlsplit gives (lower case; empty for none) and its path.
// The tests run in the order of the kinds above.
AddressKind address_kind(const SiteRules& rules, std::string_view hostname, std::string_view path);

}  // namespace pelmora::engine::site
