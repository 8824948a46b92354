// Test support: runs the system Python to compute the expected results of differential tests.
// Only the tests include this header.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/text/utf8.h"

#ifndef PELMORA_TEST_PYTHON
#define PELMORA_TEST_PYTHON "/usr/bin/python3"
#endif

namespace pelmora::engine::text::testing {

inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + "pelmora_text_" + std::to_string(::getpid()) + "_" + name;
}

// Runs script with the Python interpreter and returns what it printed.
inline std::string run_python(const std::string& script) {
  const std::string path = temp_path("script.py");
  std::ofstream(path, std::ios::binary) << script;
  const std::string command = std::string(PELMORA_TEST_PYTHON) + " " + path;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int status = ::pclose(pipe);
  std::remove(path.c_str());
  if (status != 0) throw std::runtime_error("python failed on:\n" + script);
  return output;
}

inline std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

inline std::string to_hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xF];
  }
  return hex;
}

inline std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Applies the Python function f, defined by definition, to each input (decoded from UTF-8 with
// errors="replace") and returns its results encoded as UTF-8.
inline std::vector<std::string> python_map(const std::string& definition, const std::vector<std::string>& inputs) {
  const std::string input_path = temp_path("inputs.txt");
  {
    std::ofstream input(input_path, std::ios::binary);
    for (const std::string& text : inputs) input << to_hex(text) << '\n';
  }
  const std::string script = definition +
                             "\nimport sys\n"
                             "for line in open(" + "'" + input_path + "'):\n"
                             "    s = bytes.fromhex(line.strip()).decode('utf-8', 'replace')\n"
                             "    sys.stdout.write(f(s).encode('utf-8').hex() + '\\n')\n";
  std::istringstream lines(run_python(script));
  std::remove(input_path.c_str());
  std::vector<std::string> results;
  for (std::string line; std::getline(lines, line);) results.push_back(from_hex(line));
  return results;
}

}  // namespace pelmora::engine::text::testing
