// SHA-256 (FIPS 180-4) in plain C++: the gate signatures, the cache key prefix and the checks of downloads
// use its lower-case hexadecimal form, as Python's hashlib.sha256(...).hexdigest() writes it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelmora::engine::digest {

class Sha256 {
 public:
  Sha256();
  // Adds bytes; may be called any number of times before the digest is taken.
  void update(std::string_view bytes);
  // The 64 lower-case hexadecimal digits of the digest of everything added. Ends the hashing: call once.
  std::string hex_digest();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes added so far
};

// The hexadecimal SHA-256 digest of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace pelmora::engine::digest
