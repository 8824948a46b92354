#include "engine/store/kodi_addons.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace pelmora::engine::store {
namespace {

class Folder {
 public:
  Folder()
      : path_(std::filesystem::temp_directory_path() /
              ("pelmora-kodi-addons-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~Folder() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

  // A file of the folder, written at the given second.
  std::filesystem::path file(const std::string& name, long seconds) const {
    std::filesystem::path file = path_ / name;
    std::ofstream(file) << "";
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    return file;
  }

 private:
  std::filesystem::path path_;
};

TEST(KodiAddons, DatabaseNames) {
  for (const char* name : {"Addons33.db", "Addons.db", "Addons-old.db", "Addons33.db.db"}) {
    EXPECT_TRUE(is_addon_database_name(name)) << name;
  }
  for (const char* name : {"addons33.db", "Addons33.db-wal", "Addons33.db-shm", "MyAddons33.db", "Addons.d",
                           "Addons33.sqlite", ".db", "Addons"}) {
    EXPECT_FALSE(is_addon_database_name(name)) << name;
  }
}

TEST(KodiAddons, LiveDatabaseIsTheLatestWrittenWithItsLog) {
  Folder folder;
  EXPECT_EQ(live_addon_database(folder.path()), std::nullopt);
  EXPECT_EQ(live_addon_database(folder.path() / "missing"), std::nullopt);
  folder.file("Textures13.db", 9000);
  EXPECT_EQ(live_addon_database(folder.path()), std::nullopt);

  std::filesystem::path old = folder.file("Addons27.db", 1000);
  std::filesystem::path recent = folder.file("Addons33.db", 2000);
  EXPECT_EQ(live_addon_database(folder.path()), recent);
  folder.file("Addons27.db-wal", 3000);
  EXPECT_EQ(live_addon_database(folder.path()), old);
  // A log without its database is no candidate.
  folder.file("Addons40.db-wal", 4000);
  EXPECT_EQ(live_addon_database(folder.path()), old);
}

TEST(KodiAddons, EqualTimesKeepTheFirstListed) {
  Folder folder;
  for (int number = 0; number < 5; ++number) folder.file("Addons" + std::to_string(number) + ".db", 5000);
  std::filesystem::path first = std::filesystem::directory_iterator(folder.path())->path();
  EXPECT_EQ(live_addon_database(folder.path()), first);
}

TEST(KodiAddons, RepositoryChecksInRowOrderAndErrors) {
  Folder folder;
  std::filesystem::path path = folder.path() / "Addons33.db";
  {
    Database database(path.native());
    database.execute("CREATE TABLE repo (id INTEGER PRIMARY KEY, addonID TEXT, lastcheck)");
    database.execute("INSERT INTO repo (addonID, lastcheck) VALUES ('repository.a', '2026-12-26'), "
                     "('repository.b', NULL), ('repository.c', 7), ('repository.a', '')");
  }
  std::vector<RepositoryCheck> checks = read_repository_checks(path);
  ASSERT_EQ(checks.size(), 4u);
  EXPECT_EQ(checks[0].addon_id.text, "repository.a");
  EXPECT_EQ(checks[0].last_check.text, "2026-12-26");
  EXPECT_EQ(checks[1].last_check.type, ColumnType::Null);
  EXPECT_EQ(checks[2].last_check.type, ColumnType::Integer);
  EXPECT_EQ(checks[2].last_check.integer, 7);
  EXPECT_EQ(checks[3].last_check.type, ColumnType::Text);
  EXPECT_EQ(checks[3].last_check.text, "");

  std::filesystem::path empty = folder.path() / "Addons34.db";
  { Database database(empty.native()); database.execute("CREATE TABLE other (x)"); }
  EXPECT_THROW(read_repository_checks(empty), DatabaseError);
  // Read only: a missing file is not created.
  EXPECT_THROW(read_repository_checks(folder.path() / "Addons99.db"), DatabaseError);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "Addons99.db"));
}

}  // namespace
}  // namespace pelmora::engine::store
