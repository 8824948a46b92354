// Fuzzes the reading of a probe's first bytes: any bytes, with a media type taken from their start.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/streams/candidates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\n');
  std::string_view content_type = split == std::string_view::npos ? std::string_view() : input.substr(0, split);
  std::string_view prefix = split == std::string_view::npos ? input : input.substr(split + 1);
  pelmora::engine::streams::classify_probe(prefix, content_type);
  pelmora::engine::streams::stream_mime_type(content_type);
  return 0;
}
