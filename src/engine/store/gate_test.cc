#include "engine/store/gate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/digest/sha256.h"

namespace pelmora::engine::store {
namespace {

namespace fs = std::filesystem;

// A clock the test moves, and a rename that fails while broken.
class FakePlatform : public GatePlatform {
 public:
  double now() const override { return time; }
  void rename(const std::string& from, const std::string& to) const override {
    ++renames;
    if (broken_rename) throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::io_error));
    GatePlatform::rename(from, to);
  }
  double time = 1'700'000'000.0;
  bool broken_rename = false;
  mutable int renames = 0;
};

class GateTest : public ::testing::Test {
 protected:
  GateTest()
      : folder_(fs::temp_directory_path() /
                ("pelmora-gate-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(folder_);
  }
  ~GateTest() override { fs::remove_all(folder_); }

  GateRequest request(std::string_view identity, double window = 1.0) const {
    return {(folder_ / "profile").string(), file(), gate_signature(identity), window};
  }
  std::string file() const { return (folder_ / "profile" / "navigation.sqlite3").string(); }
  // Takes and finishes the gate at once; whether it was taken.
  bool run(std::string_view identity, double window = 1.0) {
    std::unique_ptr<HeldGate> held = take_gate(request(identity, window), platform_);
    if (held) held->finish();
    return held != nullptr;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  void write_damaged() const {
    fs::create_directories(folder_ / "profile");
    std::ofstream(file(), std::ios::binary) << std::string(2000, 'x');
  }

  fs::path folder_;
  FakePlatform platform_;
};

TEST_F(GateTest, SignatureIsTheSha256OfTheIdentity) {
  EXPECT_EQ(gate_signature("request"), digest::sha256_hex("request"));
  EXPECT_EQ(gate_signature("request").size(), 64u);
}

TEST_F(GateTest, HeldGateRefusesEveryOtherAttemptUntilItEnds) {
  std::unique_ptr<HeldGate> held = take_gate(request("A"), platform_);
  ASSERT_TRUE(held);
  EXPECT_TRUE(fs::is_regular_file(file()));
  EXPECT_FALSE(take_gate(request("B"), platform_));
  EXPECT_FALSE(take_gate(request("A"), platform_));
  held->abandon();
  EXPECT_TRUE(run("B"));
}

TEST_F(GateTest, RepeatWindowCountsFromTheLastFinish) {
  struct Case {
    double later;
    double window;
    bool taken;
  };
  for (const Case& c : {Case{0.4, 1.0, false}, {0.999, 1.0, false}, {1.0, 1.0, true}, {5.0, 1.0, true},
                        {0.4, 0.2, true}, {3.0, 10.0, false}, {-30.0, 1.0, true}}) {
    fs::remove_all(folder_);
    platform_.time = 1'700'000'000.0;
    ASSERT_TRUE(run("same", c.window));
    platform_.time += c.later;
    EXPECT_EQ(run("same", c.window), c.taken) << c.later << " s later, window " << c.window;
    EXPECT_TRUE(run("other", c.window));
  }
}

TEST_F(GateTest, OnlyAFinishIsRecorded) {
  ASSERT_TRUE(run("A"));
  EXPECT_FALSE(run("A"));
  {
    std::unique_ptr<HeldGate> held = take_gate(request("B"), platform_);
    ASSERT_TRUE(held);
    held->abandon();
  }
  {
    ASSERT_TRUE(take_gate(request("B"), platform_));  // dropped while held: released, nothing recorded
  }
  EXPECT_FALSE(run("A"));  // A is still the last finish
  EXPECT_TRUE(run("B"));
  EXPECT_FALSE(run("B"));
}

TEST_F(GateTest, DamagedFileIsSetAsideAndANewOneStarted) {
  write_damaged();
  const std::string damaged = read(file());
  EXPECT_TRUE(run("A"));
  EXPECT_EQ(read(file() + ".damaged"), damaged);
  EXPECT_EQ(platform_.renames, 1);
  EXPECT_FALSE(run("A"));
  EXPECT_TRUE(run("B"));
  EXPECT_EQ(platform_.renames, 1);
}

TEST_F(GateTest, MalformedFileIsSetAside) {
  fs::create_directories(folder_ / "profile");
  {
    Database database(file());
    database.execute("CREATE TABLE completed (id INTEGER PRIMARY KEY, signature TEXT, finished REAL)");
    database.execute("INSERT INTO completed VALUES (1, 'x', 1.0)");
  }
  std::string data = read(file());
  ASSERT_GE(data.size(), 8192u);
  data.replace(4096, 4096, std::string(4096, '\xff'));  // the table's page
  std::ofstream(file(), std::ios::binary) << data;
  EXPECT_TRUE(run("A"));
  EXPECT_EQ(read(file() + ".damaged"), data);
}

TEST_F(GateTest, FailedRepairReachesTheCallerAndTheNextAttemptRepairs) {
  write_damaged();
  const std::string damaged = read(file());
  platform_.broken_rename = true;
  EXPECT_THROW(take_gate(request("A"), platform_), fs::filesystem_error);
  EXPECT_EQ(read(file()), damaged);
  EXPECT_FALSE(fs::exists(file() + ".damaged"));
  platform_.broken_rename = false;  // the repair lock was let go with the failure
  EXPECT_TRUE(run("A"));
  EXPECT_EQ(read(file() + ".damaged"), damaged);
}

TEST_F(GateTest, DamagedFileWhileAnotherRepairsIsRefused) {
  write_damaged();
  Database other_repairer(file() + ".repair");
  other_repairer.execute("BEGIN IMMEDIATE");
  // The attempt waits the repair's busy time-out for the other repairer, then is refused.
  EXPECT_FALSE(take_gate(request("A"), platform_));
  EXPECT_EQ(platform_.renames, 0);
  other_repairer.rollback();
  EXPECT_TRUE(run("A"));
}

TEST_F(GateTest, OtherFailuresReachTheCaller) {
  fs::create_directories(file());  // a folder where the file should be
  try {
    take_gate(request("A"), platform_);
    ADD_FAILURE() << "no error";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.kind(), ErrorKind::Operational);
  }
  EXPECT_EQ(platform_.renames, 0);
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  std::ofstream((folder_ / "profile").string()) << "";  // a file where the folder should be
  EXPECT_THROW(take_gate(request("A"), platform_), fs::filesystem_error);
}

TEST_F(GateTest, FinishThatCannotCommitFailsAndReleasesTheGate) {
  ASSERT_TRUE(run("A"));
  std::unique_ptr<HeldGate> held = take_gate(request("B"), platform_);
  ASSERT_TRUE(held);
  Database reader(file());
  reader.execute("BEGIN");
  Statement(reader, "SELECT * FROM completed").step();  // keeps a read lock through the finish's wait
  EXPECT_THROW(held->finish(), DatabaseError);
  reader.rollback();
  EXPECT_FALSE(run("A"));  // nothing recorded: A is still the last finish
  EXPECT_TRUE(run("C"));
}

}  // namespace
}  // namespace pelmora::engine::store
