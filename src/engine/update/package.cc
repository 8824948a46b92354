#include "engine/update/package.h"

#include <cerrno>
#include <set>

#include "engine/update/errors.h"

namespace pelmora::engine::update {

namespace {

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kRegular = 0100000;
constexpr std::uint32_t kFolder = 0040000;

std::string parent_of(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool unsafe_name(std::string_view name) {
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '\\' || c == ':') return true;
  return false;
}

bool root_manifest_readable(Files& files, const std::string& root) {
  try {
    return readable_manifest(files.read_file(root + "/addon.xml"));
  } catch (const FileError&) {
    return false;
  }
}

}  // namespace

std::vector<std::string> entry_components(std::string_view name) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view component = name.substr(start, end - start);
    if (!component.empty() && component != ".") components.emplace_back(component);
    start = end + 1;
  }
  return components;
}

void check_entries(const std::vector<Entry>& entries, std::string_view identifier) {
  std::uint64_t total = 0;
  for (const Entry& entry : entries) {
    total += entry.size;
    if (total > kMaxExpandedSize || entry.size > kMaxExpandedSize) throw Refused(Refusal::ExpandedTooLarge);
  }
  if (entries.size() > kMaxEntries) throw Refused(Refusal::UnsafeEntry);
  std::set<std::vector<std::string>> seen;
  for (const Entry& entry : entries) {
    std::vector<std::string> components = entry_components(entry.name);
    std::uint32_t type = (entry.external >> 16) & kTypeMask;
    bool unsafe = entry.name.starts_with('/') || components.empty() || components.front() != identifier;
    for (const std::string& component : components) unsafe = unsafe || component == "..";
    unsafe = unsafe || unsafe_name(entry.name) || entry.encrypted ||
             (entry.method != kStored && entry.method != kDeflated) ||
             (type != 0 && type != kRegular && type != kFolder);
    if (unsafe || !seen.insert(std::move(components)).second) throw Refused(Refusal::UnsafeEntry);
  }
}

void check_checksum(std::string_view text, std::string_view digest) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text.size() != 64 || digest.size() != 64) throw Refused(Refusal::ChecksumMismatch);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex || c != digest[i]) throw Refused(Refusal::ChecksumMismatch);
  }
}

Installation::Installation(Files& files, std::string root) : files_(files), root_(std::move(root)) {
  if (files_.is_symbolic_link(root_) || files_.resolved(root_) != root_) throw Refused(Refusal::LinkedDirectory);
  temporary_ = files_.make_temporary_directory(parent_of(root_), std::string(kStagingPrefix));
  try {
    files_.make_directory(temporary_ + "/stage", false);
  } catch (...) {
    try {
      files_.remove_tree(temporary_);
    } catch (const FileError&) {
    }
    throw;
  }
}

Installation::~Installation() {
  if (keep_) return;
  try {
    files_.remove_tree(temporary_);
  } catch (...) {
    // A folder that cannot go is a leftover that the next installation removes.
  }
}

Element Installation::stage(const Archive& archive, std::string_view identifier, std::string_view version,
                            const NativeModule& native) {
  const std::vector<Entry>& entries = archive.entries();
  check_entries(entries, identifier);
  const std::string stage = temporary_ + "/stage";
  for (std::size_t index = 0; index < entries.size(); ++index) {
    const Entry& entry = entries[index];
    std::vector<std::string> components = entry_components(entry.name);
    bool folder = entry.name.ends_with('/');
    std::string path = stage;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      path += "/" + components[i];
      files_.make_directory(path, true);
    }
    path += "/" + components.back();
    if (folder) {
      files_.make_directory(path, true);
    } else {
      files_.write_file(path, archive.read(index));
    }
  }
  package_ = stage + "/" + std::string(identifier);
  Element manifest = parse_document(files_.read_file(package_ + "/addon.xml"));
  if (manifest.attribute("id") != identifier || manifest.attribute("version") != version ||
      !files_.is_regular_file(package_ + "/main.py"))
    throw Refused(Refusal::InvalidPackage);
  // The next interpreter must load a new binary: one for this interpreter, in a folder of its own.
  bool native_found = false;
  const std::string prefix = std::string(version) + "-";
  for (const std::string& folder : files_.list(package_ + "/lib")) {
    if (!folder.starts_with(prefix) || folder.size() == prefix.size() || folder == native.running_folder) continue;
    for (const std::string& suffix : native.suffixes)
      native_found = native_found || files_.is_regular_file(package_ + "/lib/" + folder + "/addon_core" + suffix);
  }
  if (!native_found) throw Refused(Refusal::InvalidPackage);
  return manifest;
}

void Installation::swap() {
  try {
    files_.exchange(package_, root_);
  } catch (const FileError& error) {
    if (error.number() != EINVAL && error.number() != ENOSYS) throw;
    // The exchange failed before anything moved.
    // Only where the exchange is not supported: two renames, with a moment between them.
    // While the old release lies in "previous", the temporary folder is kept: a failed move back leaves it
    // there rather than deleting the only copy.
    const std::string previous = temporary_ + "/previous";
    keep_ = true;
    files_.rename(root_, previous);
    try {
      files_.rename(package_, root_);
    } catch (const FileError&) {
      files_.rename(previous, root_);
      keep_ = false;
      throw;
    }
  }
  // The old release now lies in the temporary folder; it goes only once root holds a readable manifest.
  keep_ = !root_manifest_readable(files_, root_);
}

void remove_leftovers(Files& files, const std::string& root) {
  if (!root_manifest_readable(files, root)) return;
  std::string parent = parent_of(root);
  for (const std::string& name : files.list(parent)) {
    if (!name.starts_with(kStagingPrefix)) continue;
    try {
      files.remove_tree(parent + "/" + name);
    } catch (const FileError&) {
    }
  }
}

}  // namespace pelmora::engine::update
