#include "engine/store/catalog_cache.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "engine/store/database.h"
#include "engine/store/gzip.h"
#include "engine/testing/python_oracle.h"

namespace pelmora::engine::store {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

constexpr double kNow = 1'700'000'000.25;

class CatalogFileTest : public ::testing::Test {
 protected:
  CatalogFileTest()
      : folder_(fs::temp_directory_path() /
                ("pelmora-catalog-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())),
        path_((folder_ / kCatalogFileName).string()),
        file_(path_, milliseconds(1000)) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  ~CatalogFileTest() override { fs::remove_all(folder_); }

  // The keys of the rows in the file, in key order.
  std::vector<std::string> keys() const {
    Database database(path_);
    Statement select(database, "SELECT key FROM cache ORDER BY key");
    std::vector<std::string> found;
    while (select.step()) found.emplace_back(select.column_text(0));
    return found;
  }
  void put_raw(std::string_view key, std::string_view body, double expires) const {
    Database database(path_);
    Statement insert(database, "INSERT OR REPLACE INTO cache VALUES (?, ?, ?)");
    insert.bind_text(1, key);
    insert.bind_blob(2, body);
    insert.bind_double(3, expires);
    insert.step();
  }

  fs::path folder_;
  std::string path_;
  CatalogFile file_;
};

TEST(CatalogCache, KeyPrefixIsTheSha256OfRevisionAndPolicyText) {
  const std::string policy = "CachePolicy(enabled=True, ttl=600, database_timeout=10)";
  const std::string expected = testing::run_python(
      "import hashlib; print(hashlib.sha256(('r\\u00e9v' + '" + policy + "').encode()).hexdigest() + ':', end='')");
  EXPECT_EQ(catalog_key_prefix("r\xC3\xA9v", policy), expected);
  EXPECT_EQ(expected.size(), 65u);
}

TEST(CatalogCache, BusyTimeoutIsWholeMillisecondsNeverNegativeOrOverflowing) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<std::pair<double, long long>> cases = {
      {10, 10000}, {0.05, 50}, {0.0009, 0}, {0, 0}, {-1, 0}, {-inf, 0}, {std::nan(""), 0},
      {1e300, INT_MAX}, {inf, INT_MAX},
  };
  for (const auto& [seconds, expected] : cases) EXPECT_EQ(catalog_busy_timeout(seconds).count(), expected) << seconds;
}

TEST(CatalogCache, EntryIsLiveOnlyBeforeItsExpiry) {
  EXPECT_TRUE(catalog_entry_is_live(kNow + 0.001, kNow));
  EXPECT_FALSE(catalog_entry_is_live(kNow, kNow));
  EXPECT_FALSE(catalog_entry_is_live(kNow - 1, kNow));
}

TEST_F(CatalogFileTest, WrittenBodyReadsBackUntilItExpires) {
  file_.prepare("p:", kNow);
  const std::string body("\x00\x1f\x8b caf\xC3\xA9", 10);
  const std::string key = "p:https://catalog.example/t\xC3\xADtulo?a=1";
  file_.write(key, body, kNow + 600, kNow);
  EXPECT_EQ(file_.read(key, kNow), body);
  EXPECT_EQ(file_.read(key, kNow + 599.9), body);
  EXPECT_EQ(file_.read(key, kNow + 600), std::nullopt);  // expiry is exclusive
  EXPECT_EQ(file_.read("p:other", kNow), std::nullopt);
  EXPECT_EQ(keys(), std::vector<std::string>{key});      // a read never deletes
  file_.write(key, "second", kNow + 10, kNow);             // a later write replaces body and expiry
  EXPECT_EQ(file_.read(key, kNow), "second");
  EXPECT_EQ(file_.read(key, kNow + 20), std::nullopt);
}

TEST_F(CatalogFileTest, StoredBodyIsOneGzipMemberAsPythonWritesIt) {
  file_.prepare("p:", kNow);
  file_.write("p:k", "catalogue record", kNow + 60, kNow);
  const std::string expected = testing::run_python(
      "import gzip; print(gzip.compress(b'catalogue record', compresslevel=9, mtime=1700000000).hex(), end='')");
  Database database(path_);
  Statement select(database, "SELECT body, expires FROM cache");
  ASSERT_TRUE(select.step());
  EXPECT_EQ(testing::to_hex(select.column_blob(0)), expected);
  EXPECT_EQ(select.column_double(1), kNow + 60);
}

TEST_F(CatalogFileTest, PrepareDropsExpiredRowsAndRowsOfOtherPrefixes) {
  file_.prepare("old:", kNow);
  file_.write("old:kept", "a", kNow + 60, kNow);
  file_.write("new:live", "b", kNow + 60, kNow);
  file_.write("new:expired", "c", kNow + 1, kNow);
  file_.write("new:at-now", "d", kNow + 2, kNow);
  file_.write("ne", "e", kNow + 60, kNow);  // shorter than the prefix
  file_.prepare("new:", kNow + 2);
  EXPECT_EQ(keys(), std::vector<std::string>{"new:live"});
}

TEST_F(CatalogFileTest, UndecodableBodiesAreMissesAndStay) {
  file_.prepare("p:", kNow);
  const std::string whole = gzip_compress("body", 0);
  const std::vector<std::string> damaged = {"not gzip", whole.substr(0, whole.size() - 3),
                                            whole.substr(0, 10) + std::string(whole.size() - 10, '\xff')};
  for (std::size_t i = 0; i < damaged.size(); ++i) {
    const std::string key = "p:" + std::to_string(i);
    put_raw(key, damaged[i], kNow + 60);
    EXPECT_EQ(file_.read(key, kNow), std::nullopt) << i;
  }
  EXPECT_EQ(keys().size(), damaged.size());
  put_raw("p:empty", "", kNow + 60);  // no member at all: empty bytes, as Python's gzip.decompress gives
  EXPECT_EQ(file_.read("p:empty", kNow), "");
}

TEST_F(CatalogFileTest, ClearEmptiesAnExistingTableOnly) {
  file_.clear();
  EXPECT_FALSE(fs::exists(path_));  // a missing file stays missing
  { Database(path_).execute("CREATE TABLE other (x)"); }
  file_.clear();                    // a file without the table keeps its own tables only
  {
    Database database(path_);
    EXPECT_FALSE(Statement(database, "SELECT 1 FROM sqlite_master WHERE name = 'cache'").step());
  }
  file_.prepare("p:", kNow);
  file_.write("p:a", "a", kNow + 60, kNow);
  file_.write("q:b", "b", kNow - 60, kNow);
  file_.clear();
  EXPECT_TRUE(keys().empty());
}

TEST_F(CatalogFileTest, LockedFileFailsAfterTheBusyTimeout) {
  file_.prepare("p:", kNow);
  Database writer(path_);
  writer.execute("BEGIN EXCLUSIVE");
  CatalogFile quick(path_, milliseconds(50));
  try {
    quick.write("p:k", "v", kNow + 60, kNow);
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Operational);
    EXPECT_STREQ(error.what(), "database is locked");
  }
  EXPECT_THROW(quick.read("p:k", kNow), DatabaseError);
  writer.rollback();
  quick.write("p:k", "v", kNow + 60, kNow);
  EXPECT_EQ(quick.read("p:k", kNow), "v");
}

// The operations share one connection, which holds no lock between them: another connection takes the
// file's exclusive lock and writes, and the next read sees its row.
TEST_F(CatalogFileTest, SharedConnectionHoldsNoLockBetweenOperations) {
  file_.prepare("p:", kNow);
  file_.write("p:a", "a", kNow + 60, kNow);
  EXPECT_EQ(file_.read("p:a", kNow), "a");
  {
    Database other(path_, OpenMode::ReadWrite, milliseconds(0));
    other.execute("BEGIN EXCLUSIVE");
    other.execute("DELETE FROM cache");
    other.commit();
  }
  EXPECT_EQ(file_.read("p:a", kNow), std::nullopt);
  file_.write("p:b", "b", kNow + 60, kNow);
  EXPECT_EQ(keys(), std::vector<std::string>{"p:b"});
}

}  // namespace
}  // namespace pelmora::engine::store
