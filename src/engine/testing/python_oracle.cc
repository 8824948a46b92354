#include "engine/testing/python_oracle.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "engine/text/utf8.h"

#ifndef PELMORA_TEST_PYTHON
#define PELMORA_TEST_PYTHON "/usr/bin/python3"
#endif

namespace pelmora::engine::testing {

namespace {

// Reads the records that python_records writes to the standard input: each is a 4-byte little-endian
// length, then that many bytes.
constexpr std::string_view kReadRecords = R"(
import sys, struct
def read_records():
    data = sys.stdin.buffer.read()
    pos, records = 0, []
    while pos < len(data):
        (n,) = struct.unpack_from('<I', data, pos)
        records.append(data[pos + 4:pos + 4 + n])
        pos += 4 + n
    return records
)";

// A folder of its own for one run, removed with everything in it when the run ends.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmora-oracle-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a folder for python3");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string write(const std::string& name, std::string_view content) const {
    const std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string run_python(std::string_view script, std::string_view input) {
  const ScratchFolder folder;
  const std::string command = std::string(PELMORA_TEST_PYTHON) + " '" + folder.write("oracle.py", script) +
                              "' < '" + folder.write("input", input) + "'";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, n);
  if (::pclose(pipe) != 0) throw std::runtime_error("python3 failed on:\n" + std::string(script));
  return output;
}

std::vector<std::string> python_lines(std::string_view script, const std::vector<std::string>& input) {
  std::string text;
  for (const std::string& line : input) text.append(line).push_back('\n');
  return lines_of(run_python(script, text));
}

std::vector<std::string> python_records(std::string_view script, const std::vector<std::string>& records) {
  std::string input;
  for (const std::string& record : records) {
    const auto size = static_cast<std::uint32_t>(record.size());
    for (int shift = 0; shift < 32; shift += 8) input.push_back(static_cast<char>((size >> shift) & 0xFF));
    input += record;
  }
  return lines_of(run_python(std::string(kReadRecords) + std::string(script), input));
}

std::vector<std::string> python_map(std::string_view definition, const std::vector<std::string>& inputs) {
  std::vector<std::string> hex_inputs;
  for (const std::string& text : inputs) hex_inputs.push_back(to_hex(text));
  const std::string script = std::string(definition) +
                             "\nimport sys\n"
                             "for line in sys.stdin:\n"
                             "    s = bytes.fromhex(line.strip()).decode('utf-8', 'replace')\n"
                             "    sys.stdout.write(f(s).encode('utf-8').hex() + '\\n')\n";
  std::vector<std::string> results;
  for (const std::string& line : python_lines(script, hex_inputs)) results.push_back(from_hex(line));
  return results;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

std::string from_hex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

std::string utf8(char32_t c) {
  std::string out;
  text::append_utf8(out, c);
  return out;
}

}  // namespace pelmora::engine::testing
