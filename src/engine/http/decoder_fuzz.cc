// Fuzz target: the body decoder on any bytes, fed in pieces with little output room, as a transfer feeds it.
// It either fails with an HttpError or decodes, never handing on more than the room it was given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/http/decoder.h"
#include "engine/http/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pelmora::engine::http;
  if (size < 2) return 0;
  static const char* encodings[] = {"gzip", "deflate", "identity"};
  BodyDecoder decoder(encodings[data[0] % 3]);
  std::size_t piece = 1 + data[1] % 64, room = 1 + data[0] / 3 % 128;
  std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
  std::string pending, output;
  try {
    for (std::size_t at = 0, rounds = 0; (at < input.size() || !pending.empty()) && rounds < 1 << 20; ++rounds) {
      if (at < input.size()) {
        pending += input.substr(at, piece);
        at += piece;
      }
      std::size_t before = output.size();
      std::size_t used = decoder.decode(pending, room, output);
      if (output.size() - before > room || used > pending.size()) __builtin_trap();
      pending.erase(0, used);
      if (output.size() > 1 << 22) output.clear();
      if (used == 0 && output.size() == before && at >= input.size()) break;
    }
  } catch (const HttpError&) {
  }
  return 0;
}
