#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <stdexcept>

#include "engine/http/fake_web_test.h"

extern char** environ;

namespace pelmora::engine::http::testing {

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
    std::smatch match;
    if (!std::regex_search(line, match, std::regex(R"re("proxy": "([^"]+)", "ca_bundle": "([^"]+)", "closed_port": (\d+))re")))
      throw std::runtime_error("the fake web did not start: " + line);
    result->proxy = match.str(1);
    result->ca_bundle = match.str(2);
    result->closed_port = std::stoi(match.str(3));
    return result;
  }();
  return *process;
}

}  // namespace pelmora::engine::http::testing
