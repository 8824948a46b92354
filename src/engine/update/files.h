// The file system as the update's installation reaches it: one small seam, so that tests can make a call
// fail (a rename halfway through a swap, a removal during clean-up) or stop the installation at any step.
// Every call throws FileError with the errno and the path; none follows a symbolic link it creates or
// writes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::update {

class Files {
 public:
  virtual ~Files();
  // mkdir(path, mode); an existing folder is an error unless exist_ok.
  virtual void make_directory(const std::string& path, bool exist_ok);
  // A new folder of mode 0700 in parent named prefix + a random part (mkdtemp); its path.
  virtual std::string make_temporary_directory(const std::string& parent, const std::string& prefix);
  // Creates the file (it must not exist; mode 0644) and writes data.
  virtual void write_file(const std::string& path, std::string_view data);
  // The whole file.
  virtual std::string read_file(const std::string& path);
  virtual bool is_regular_file(const std::string& path);  // without following a link
  virtual bool is_symbolic_link(const std::string& path);
  // The names in folder (not "." and ".."); empty when it cannot be listed.
  virtual std::vector<std::string> list(const std::string& folder);
  // The two paths trade places in one step (renameat2 RENAME_EXCHANGE). Throws FileError with EINVAL or
  // ENOSYS where the file system or kernel cannot.
  virtual void exchange(const std::string& first, const std::string& second);
  virtual void rename(const std::string& from, const std::string& to);
  // Removes path and everything below it, links themselves and not their targets; a missing path is no
  // error.
  virtual void remove_tree(const std::string& path);
  // The path with every link followed and "." and ".." resolved (realpath).
  virtual std::string resolved(const std::string& path);
};

// The real file system.
Files& system_files();

}  // namespace pelmora::engine::update
