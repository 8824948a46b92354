// gzip data (RFC 1952) as Python's gzip module writes and reads it, through the system's zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace pelmora::engine::store {

// The data is not gzip data: a wrong header, data cut short, a damaged deflate stream, or a CRC or length
// that does not match.
class CorruptGzip : public Error {
 public:
  using Error::Error;
  ~CorruptGzip() override;
};

// One gzip member of the whole of data, byte for byte as Python's gzip.compress(data, compresslevel=9,
// mtime=mtime) writes it: level 9, no file name or other optional field, XFL 2, OS 255. Without mtime the
// header holds the current time in whole seconds.
std::string gzip_compress(std::string_view data, std::optional<std::uint32_t> mtime = std::nullopt);

// The data of every member, as Python's gzip.decompress reads it: empty input gives empty output, optional
// header fields are skipped (the header CRC unchecked), zero bytes between members are ignored. Throws
// CorruptGzip for data it refuses and LimitExceeded when the output would pass max_size bytes.
std::string gzip_decompress(std::string_view data, std::size_t max_size);

}  // namespace pelmora::engine::store
