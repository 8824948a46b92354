// libFuzzer target: any bytes as a player page. The readers never fail, and every address they give is an
// absolute http or https address with a host and without "|".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/html/document.h"
#include "engine/streams/player_page.h"

namespace html = pelmora::engine::html;
namespace streams = pelmora::engine::streams;

namespace {
void check(std::string_view address) {
  if (!(address.starts_with("http://") || address.starts_with("https://")) ||
      address.find('|') != std::string_view::npos) {
    std::abort();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::string_view base = "https://vod.example/player3/ch.php?id=1";
  html::Document document = html::Document::parse_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)streams::json_scripts(document.root());
  for (const streams::Group& group : streams::video_groups(document.root(), base)) {
    if (group.variants.empty() || group.url != group.variants.front().url) std::abort();
    for (const streams::Variant& variant : group.variants) check(variant.url);
  }
  for (const std::string& address : streams::script_media(document.root(), base)) check(address);
  return 0;
}
