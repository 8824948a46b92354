// Zip archives read from memory with libzip, which is loaded at first use (engine/library.h): the plugin's
// directory requests never pay for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::update {

// One entry of the central directory, as the checks read it.
struct Entry {
  std::string name;                 // the name's stored bytes, up to a NUL (the part every check and write uses)
  std::uint64_t size = 0;           // declared uncompressed size
  std::uint16_t method = 0;         // compression method
  bool encrypted = false;
  std::uint32_t external = 0;       // external attributes (a Unix mode in the high 16 bits)
};

// An archive over bytes that the caller keeps alive and unchanged while it is open. One thread at a time.
class Archive {
 public:
  // Throws BadArchive for bytes that are no zip archive, or an archive whose directory is inconsistent;
  // Refused UnsafeEntry for a directory that holds one name twice.
  explicit Archive(std::string_view bytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // Every entry, in archive order.
  const std::vector<Entry>& entries() const { return entries_; }
  // The data of entry index, which must hold exactly the declared size and match its CRC-32; no more
  // than the declared size is ever read. Throws BadArchive otherwise.
  std::string read(std::size_t index) const;

 private:
  struct Handle;
  Handle* handle_;
  std::vector<Entry> entries_;
};

}  // namespace pelmora::engine::update
