#include "engine/http/python_oracle_test.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <unistd.h>

namespace pelmora::engine::http::testing {

std::vector<std::string> run_python(const std::string& script, const std::vector<std::string>& input) {
  char folder[] = "/tmp/pelmora-oracle-XXXXXX";
  if (!mkdtemp(folder)) throw std::runtime_error("mkdtemp failed");
  std::string script_path = std::string(folder) + "/oracle.py", input_path = std::string(folder) + "/input.txt";
  std::ofstream(script_path) << script;
  {
    std::ofstream file(input_path, std::ios::binary);
    for (const auto& line : input) file << line << '\n';
  }
  std::string command = "/usr/bin/python3 " + script_path + " < " + input_path;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen failed");
  std::string output;
  char buffer[4096];
  while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  int status = pclose(pipe);
  std::remove(script_path.c_str());
  std::remove(input_path.c_str());
  rmdir(folder);
  if (status != 0) throw std::runtime_error("python oracle failed: " + output);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(output.substr(start, end - start));
  return lines;
}

}  // namespace pelmora::engine::http::testing
