#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "engine/http/fake_web_test.h"

extern char** environ;

namespace pelmora::engine::http::testing {

namespace {

// The value of key in the one-line JSON object the server prints when it is ready: a string (without
// escapes) or a number; empty when the key is missing.
std::string field(const std::string& line, const std::string& key) {
  const std::string label = "\"" + key + "\": ";
  std::size_t begin = line.find(label);
  if (begin == std::string::npos) return "";
  begin += label.size();
  if (begin < line.size() && line[begin] == '"') {
    const std::size_t end = line.find('"', ++begin);
    return end == std::string::npos ? "" : line.substr(begin, end - begin);
  }
  return line.substr(begin, line.find_first_not_of("0123456789", begin) - begin);
}

}  // namespace

const FakeWebProcess& FakeWebProcess::shared() {
  static const FakeWebProcess* process = [] {
    std::filesystem::path script =
        std::filesystem::path(__FILE__).parent_path() / "../../../tests/servers/fakeweb.py";
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string path = script.lexically_normal().string();
    char python[] = "/usr/bin/python3";
    char* argv[] = {python, path.data(), nullptr};
    auto* result = new FakeWebProcess;
    pid_t pid = 0;
    if (posix_spawn(&pid, python, &actions, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start the fake web");
    posix_spawn_file_actions_destroy(&actions);
    close(to_child[0]);
    close(from_child[1]);
    // to_child[1] stays open for the life of this process: its end is the server's signal to stop.
    std::string line;
    char c;
    while (read(from_child[0], &c, 1) == 1 && c != '\n') line += c;
    close(from_child[0]);
    result->proxy = field(line, "proxy");
    result->ca_bundle = field(line, "ca_bundle");
    const std::string closed_port = field(line, "closed_port");
    if (result->proxy.empty() || result->ca_bundle.empty() || closed_port.empty())
      throw std::runtime_error("the fake web did not start: " + line);
    result->closed_port = std::stoi(closed_port);
    return result;
  }();
  return *process;
}

}  // namespace pelmora::engine::http::testing
