#include "engine/update/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "engine/update/errors.h"

namespace pelmora::engine::update {

namespace {

[[noreturn]] void fail(const std::string& path) { throw FileError(errno, path); }

bool lstat_mode(const std::string& path, mode_t& mode) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  mode = info.st_mode;
  return true;
}

}  // namespace

Files::~Files() = default;

void Files::make_directory(const std::string& path, bool exist_ok) {
  if (::mkdir(path.c_str(), 0755) == 0) return;
  mode_t mode = 0;
  if (exist_ok && errno == EEXIST && lstat_mode(path, mode) && S_ISDIR(mode)) return;
  fail(path);
}

std::string Files::make_temporary_directory(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  if (!::mkdtemp(pattern.data())) fail(parent);
  return pattern;
}

void Files::write_file(const std::string& path, std::string_view data) {
  int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (descriptor < 0) fail(path);
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t count = ::write(descriptor, data.data() + written, data.size() - written);
    if (count < 0) {
      if (errno == EINTR) continue;
      int number = errno;
      ::close(descriptor);
      throw FileError(number, path);
    }
    written += static_cast<std::size_t>(count);
  }
  if (::close(descriptor) != 0) fail(path);
}

std::string Files::read_file(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) fail(path);
  std::string data;
  char buffer[65536];
  while (true) {
    ssize_t count = ::read(descriptor, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      int number = errno;
      ::close(descriptor);
      throw FileError(number, path);
    }
    if (count == 0) break;
    data.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(descriptor);
  return data;
}

bool Files::is_regular_file(const std::string& path) {
  mode_t mode = 0;
  return lstat_mode(path, mode) && S_ISREG(mode);
}

bool Files::is_symbolic_link(const std::string& path) {
  mode_t mode = 0;
  return lstat_mode(path, mode) && S_ISLNK(mode);
}

std::vector<std::string> Files::list(const std::string& folder) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(folder.c_str()), &::closedir);
  if (!directory) return names;
  while (dirent* entry = ::readdir(directory.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

void Files::exchange(const std::string& first, const std::string& second) {
#if defined(SYS_renameat2)
  constexpr unsigned kExchange = 2;  // RENAME_EXCHANGE
  if (::syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), kExchange) == 0) return;
  fail(first);
#else
  errno = ENOSYS;
  fail(first);
#endif
}

void Files::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) fail(from);
}

void Files::remove_tree(const std::string& path) {
  // Depth first with an explicit stack: a deep tree never overflows the call stack.
  std::vector<std::pair<std::string, bool>> pending{{path, false}};
  while (!pending.empty()) {
    auto [current, listed] = pending.back();
    mode_t mode = 0;
    if (!lstat_mode(current, mode)) {
      if (errno == ENOENT) {
        pending.pop_back();
        continue;
      }
      fail(current);
    }
    if (S_ISDIR(mode) && !listed) {
      pending.back().second = true;
      for (const std::string& name : list(current)) pending.emplace_back(current + "/" + name, false);
      continue;
    }
    pending.pop_back();
    if ((S_ISDIR(mode) ? ::rmdir(current.c_str()) : ::unlink(current.c_str())) != 0 && errno != ENOENT) fail(current);
  }
}

std::string Files::resolved(const std::string& path) {
  std::unique_ptr<char, void (*)(void*)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) fail(path);
  return real.get();
}

Files& system_files() {
  static Files files;
  return files;
}

}  // namespace pelmora::engine::update
