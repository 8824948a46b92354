// The installation of a release package: the checks of its entries before anything is extracted, the
// staging beside the add-on folder, the checks of the staged package, the swap that never leaves the
// add-on's path empty, and the clean-up that never deletes the previous copy while the add-on folder
// lacks a readable manifest. All file-system work goes through Files. One thread at a time; the caller
// holds the update gate, so that no other installation runs meanwhile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/update/archive.h"
#include "engine/update/files.h"
#include "engine/update/manifest.h"

namespace pelmora::engine::update {

constexpr std::uint64_t kMaxExpandedSize = 134217728;  // sum of the declared sizes
constexpr std::size_t kMaxEntries = 20000;
// The prefix of the temporary folders beside the add-on folder.
constexpr std::string_view kStagingPrefix = ".pelmora-update-";

// The name's path components, empty and "." ones dropped.
std::vector<std::string> entry_components(std::string_view name);

// Throws Refused ExpandedTooLarge when the declared sizes sum above kMaxExpandedSize, then Refused
// UnsafeEntry at the first entry that is absolute, has no components, lies outside the folder identifier,
// climbs (".."), holds a backslash, ":", NUL or a control character, is encrypted, is compressed other than
// stored or deflated, is neither a regular file nor a folder by its Unix type, or repeats an earlier
// entry's components; and when there are more than kMaxEntries entries.
void check_entries(const std::vector<Entry>& entries, std::string_view identifier);

// Throws Refused ChecksumMismatch unless text, trimmed of white space and lower-cased, is the 64
// hexadecimal digits of digest.
void check_checksum(std::string_view text, std::string_view digest);

// What the running interpreter loads: the native module's file suffixes, and the lib folder of the
// running build ("<version>-<build id>"), which a package must not reuse.
struct NativeModule {
  std::vector<std::string> suffixes;
  std::string running_folder;
};

// One installation into root, an absolute path. The constructor refuses a root that is or lies under a
// link (Refused LinkedDirectory) and makes the temporary folder in root's parent with its "stage"; the
// destructor removes that folder unless it holds the only copy of the previous release. Throws FileError.
class Installation {
 public:
  Installation(Files& files, std::string root);
  ~Installation();
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // Checks every entry, then extracts them all into the stage and checks the staged package: its folder
  // identifier holds addon.xml with that id and version (texts), a regular main.py and the native module
  // in lib/<version>-<build>/ other than the running build's folder. Returns the staged manifest. Throws
  // Refused, BadArchive, XmlError, FileError.
  Element stage(const Archive& archive, std::string_view identifier, std::string_view version,
                const NativeModule& native);
  // Puts the staged package at root in one exchange (two renames, rolled back on failure, where the
  // exchange is not supported), then removes the temporary folder with the old release when root holds
  // a readable manifest, ignoring errors of that removal. Throws FileError with root unchanged.
  void swap();

  const std::string& temporary() const { return temporary_; }

 private:
  Files& files_;
  std::string root_;
  std::string temporary_;
  std::string package_;
  bool keep_ = false;  // the temporary folder holds the previous release and root no readable manifest
};

// Removes the temporary folders of earlier installations beside root when root holds a readable manifest;
// errors are ignored. Run only under the update gate.
void remove_leftovers(Files& files, const std::string& root);

}  // namespace pelmora::engine::update
