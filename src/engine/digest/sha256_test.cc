#include "engine/digest/sha256.h"

#include <gtest/gtest.h>

namespace pelmora::engine::digest {
namespace {

// Digests from Python's hashlib; the lengths around 55, 56 and 64 bytes cover every padding case.
TEST(Sha256, MatchesKnownDigests) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
      {"a\xc3\xa7\xc3\xa3o", "0664077f33cc3ebbaa4bbdacac0eb70e740983080f01dce29929e73b7785a7ad"},
  };
  for (const auto& [bytes, digest] : cases) EXPECT_EQ(sha256_hex(bytes), digest) << bytes.size();
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string whole(1000, 'a');
  for (std::size_t step : {1, 7, 63, 64, 65, 999}) {
    Sha256 hash;
    for (std::size_t at = 0; at < whole.size(); at += step) hash.update(std::string_view(whole).substr(at, step));
    EXPECT_EQ(hash.hex_digest(), sha256_hex(whole)) << step;
  }
}

}  // namespace
}  // namespace pelmora::engine::digest
