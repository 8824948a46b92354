#include "engine/store/kodi_addons.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace pelmora::engine::store {

namespace {

constexpr std::string_view kPrefix = "Addons";
constexpr std::string_view kSuffix = ".db";

// The modification time in seconds, as Python's st_mtime gives it; a missing file is 0 when allowed.
double modified(const std::filesystem::path& path, bool missing_is_zero) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    int error = errno;
    if (missing_is_zero && (error == ENOENT || error == ENOTDIR)) return 0;
    throw std::filesystem::filesystem_error("stat", path, std::error_code(error, std::generic_category()));
  }
  return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) * 1e-9;
}

ColumnValue column(const Statement& statement, int index) {
  ColumnValue value;
  value.type = statement.column_type(index);
  switch (value.type) {
    case ColumnType::Integer:
      value.integer = statement.column_int64(index);
      break;
    case ColumnType::Float:
      value.real = statement.column_double(index);
      break;
    case ColumnType::Text:
      value.text = std::string(statement.column_text(index));
      break;
    case ColumnType::Blob:
      value.text = std::string(statement.column_blob(index));
      break;
    case ColumnType::Null:
      break;
  }
  return value;
}

}  // namespace

bool is_addon_database_name(std::string_view name) {
  return name.size() >= kPrefix.size() + kSuffix.size() && name.starts_with(kPrefix) && name.ends_with(kSuffix);
}

std::optional<std::filesystem::path> live_addon_database(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::nullopt;
  std::optional<std::filesystem::path> live;
  double latest = 0;
  for (const std::filesystem::directory_entry& entry : entries) {
    if (!is_addon_database_name(entry.path().filename().native())) continue;
    std::filesystem::path candidate = entry.path();
    std::filesystem::path log = candidate;
    log += "-wal";
    double written = std::max(modified(candidate, false), modified(log, true));
    if (!live || written > latest) {
      live = candidate;
      latest = written;
    }
  }
  return live;
}

std::vector<RepositoryCheck> read_repository_checks(const std::filesystem::path& database) {
  Database connection(std::filesystem::weakly_canonical(std::filesystem::absolute(database)).native(),
                      OpenMode::ReadOnly, kAddonDatabaseBusyTimeout);
  std::vector<RepositoryCheck> checks;
  {
    Statement rows(connection, "SELECT addonID, lastcheck FROM repo");
    while (rows.step()) checks.push_back({column(rows, 0), column(rows, 1)});
  }
  connection.close();
  return checks;
}

}  // namespace pelmora::engine::store
