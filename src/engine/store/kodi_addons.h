// Kodi's own add-on database, read only: which of its files is the live one, and the repository checks of
// its table `repo`. The add-on never writes these files and reads nothing else of them.
//
// Threads: any thread, with the interpreter lock released; nothing is shared between calls. Failures are
// thrown: DatabaseError for SQLite's own errors (a lock held past the busy time-out, a missing table) and
// std::filesystem::filesystem_error when a file vanishes between the listing and its status.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/store/database.h"

namespace pelmora::engine::store {

// How long a read waits for a lock that Kodi holds on its database.
inline constexpr std::chrono::milliseconds kAddonDatabaseBusyTimeout{1000};

// True for a file name that Kodi gives its add-on databases: "Addons", anything, ".db".
bool is_addon_database_name(std::string_view name);

// The live add-on database of folder: among the entries of folder itself whose names match, the one with the
// latest write time (the later of its own modification time and that of its write-ahead log, "<path>-wal";
// a missing log counts as 0), the first in the folder's listing order among equal times. None when folder
// holds no matching entry, or cannot be listed (a missing folder, a file).
std::optional<std::filesystem::path> live_addon_database(const std::filesystem::path& folder);

// One column value as SQLite stored it; `text` holds a text's UTF-8 or a blob's bytes.
struct ColumnValue {
  ColumnType type = ColumnType::Null;
  std::int64_t integer = 0;
  double real = 0;
  std::string text;
};

struct RepositoryCheck {
  ColumnValue addon_id;
  ColumnValue last_check;
};

// The rows of "SELECT addonID, lastcheck FROM repo" of database, in the order SQLite returns them. The file
// is opened read-only (by its resolved path, never as a URI, so no character of the path acts as a URI
// part) with kAddonDatabaseBusyTimeout, and closed before the call returns.
std::vector<RepositoryCheck> read_repository_checks(const std::filesystem::path& database);

}  // namespace pelmora::engine::store
