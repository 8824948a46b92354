#include "engine/site/media.h"

#include <string>

namespace pelmora::engine::site {

bool media_path(std::string_view path) {
  static constexpr std::string_view kSuffixes[] = {".mp4", ".m3u8", ".mpd", ".mkv", ".webm",
                                                   ".m4v", ".mov",  ".avi", ".ts"};
  std::string lowered(path);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  for (std::string_view suffix : kSuffixes) {
    if (lowered.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace pelmora::engine::site
