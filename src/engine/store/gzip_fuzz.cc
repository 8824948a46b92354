// Fuzz target: gzip decompression of any bytes, with a bound on the output. What it accepts must survive
// a round trip through compression.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/store/gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora::engine;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string plain;
  try {
    plain = store::gzip_decompress(bytes, 1 << 20);
  } catch (const Error&) {
    return 0;
  }
  if (store::gzip_decompress(store::gzip_compress(plain, 0), plain.size()) != plain) __builtin_trap();
  return 0;
}
