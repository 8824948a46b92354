// The media-suffix test of an address path: whether a path names a media file that Kodi plays directly.
// Stateless; any thread; never fails.
#pragma once

#include <string_view>

namespace pelmora::engine::site {

// True when path, lower-cased (ASCII), ends with ".mp4", ".m3u8", ".mpd", ".mkv", ".webm", ".m4v", ".mov",
// ".avi" or ".ts".
bool media_path(std::string_view path);

}  // namespace pelmora::engine::site
