// For tests: runs the system Python as an oracle. The cases cross as one file of length-prefixed byte
// records (a 4-byte little-endian length, then the bytes); the script reads them with read_records() and
// prints one line per case, which the test compares with its own answer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace pelmora::engine::testing {

// The Python helper every oracle script starts with.
inline constexpr std::string_view kReadRecords = R"(
import sys, struct
def read_records():
    data = open(sys.argv[1], 'rb').read()
    pos, records = 0, []
    while pos < len(data):
        (n,) = struct.unpack_from('<I', data, pos)
        records.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return records
)";

// The lines that script prints for the records.
inline std::vector<std::string> run_python(std::string_view script, const std::vector<std::string>& records) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("pelmora-oracle-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream(folder / "oracle.py") << kReadRecords << script;
    std::ofstream input(folder / "records.bin", std::ios::binary);
    for (const std::string& record : records) {
      const auto size = static_cast<std::uint32_t>(record.size());
      const char length[4] = {static_cast<char>(size), static_cast<char>(size >> 8),
                              static_cast<char>(size >> 16), static_cast<char>(size >> 24)};
      input.write(length, 4).write(record.data(), static_cast<std::streamsize>(record.size()));
    }
  }
  const std::string command = "/usr/bin/python3 '" + (folder / "oracle.py").string() + "' '" +
                              (folder / "records.bin").string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run python3");
  std::string output;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  const int status = ::pclose(pipe);
  std::filesystem::remove_all(folder);
  if (status != 0) throw std::runtime_error("python3 oracle failed");
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace pelmora::engine::testing
