// Zip archives written for the update engine's tests: stored entries with whatever name, flags, method,
// external attributes and declared size a test needs, hostile ones included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelmora::engine::update::testing {

struct TestEntry {
  std::string name;
  std::string data;
  std::uint32_t mode = 0100644;              // Unix mode, in the high half of the external attributes
  std::uint16_t method = 0;                  // stored
  std::uint16_t flags = 0;                   // bit 0: encrypted
  std::optional<std::uint32_t> declared;     // a declared size other than the data's
  std::optional<std::uint32_t> crc;          // a CRC-32 other than the data's
};

std::string zip_archive(const std::vector<TestEntry>& entries);

}  // namespace pelmora::engine::update::testing
