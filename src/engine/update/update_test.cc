#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/update/archive.h"
#include "engine/update/errors.h"
#include "engine/update/files.h"
#include "engine/update/manifest.h"
#include "engine/update/package.h"
#include "engine/update/version.h"
#include "engine/update/zip_writer_test.h"

namespace pelmora::engine::update {

namespace testing {

namespace {
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>((value >> 8) & 0xff);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xffff);
  put16(out, value >> 16);
}
}  // namespace

std::string zip_archive(const std::vector<TestEntry>& entries) {
  std::string out, directory;
  for (const TestEntry& entry : entries) {
    std::uint32_t crc = entry.crc.value_or(static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(entry.data.data()), static_cast<uInt>(entry.data.size()))));
    std::uint32_t size = entry.declared.value_or(static_cast<std::uint32_t>(entry.data.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, entry.flags);
    put16(out, entry.method);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(entry.data.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(entry.name.size()));
    put16(out, 0);
    out += entry.name;
    out += entry.data;
    put32(directory, 0x02014b50);
    put16(directory, (3u << 8) | 20);
    put16(directory, 20);
    put16(directory, entry.flags);
    put16(directory, entry.method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, static_cast<std::uint32_t>(entry.data.size()));
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(entry.name.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, entry.mode << 16);
    put32(directory, offset);
    directory += entry.name;
  }
  std::uint32_t start = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, start);
  put16(out, 0);
  return out;
}

}  // namespace testing

namespace {

using testing::TestEntry;
using testing::zip_archive;

constexpr const char* kId = "plugin.video.pelmora";

TEST(Version, PartsAndOrder) {
  using Parts = std::vector<std::string>;
  EXPECT_EQ(version_parts("1.2.0"), (Parts{"1", "2"}));
  EXPECT_EQ(version_parts("1.02"), (Parts{"1", "2"}));
  EXPECT_EQ(version_parts("0"), Parts{});
  EXPECT_EQ(version_parts("00.0"), Parts{});
  for (const char* bad : {"", "1.2.3-beta", "v1", " 1", "1.2.", "1..2", ".1", "+1", "1 "})
    EXPECT_FALSE(version_parts(bad)) << bad;
  auto order = [](const char* first, const char* second) {
    return compare_versions(*version_parts(first), *version_parts(second));
  };
  EXPECT_GT(order("1.99999999999999999999", "1.2"), 0);
  EXPECT_GT(order("1.10", "1.9"), 0);
  EXPECT_GT(order("1.2.1", "1.2"), 0);
  EXPECT_EQ(order("1.2", "1.2.0"), 0);
  EXPECT_LT(order("1.1", "1.2"), 0);
  EXPECT_LT(order("0", "0.0.1"), 0);
}

Entry entry(std::string name, std::uint32_t mode = 0100644, std::uint64_t size = 1) {
  Entry value;
  value.name = std::move(name);
  value.size = size;
  value.external = mode << 16;
  return value;
}

TEST(EntryChecks, NamesAndKinds) {
  std::string id = kId;
  for (const char* good : {"plugin.video.pelmora/", "./plugin.video.pelmora/main.py", "plugin.video.pelmora//a/./b"})
    EXPECT_NO_THROW(check_entries({entry(good)}, id)) << good;
  const std::string bad_names[] = {"/plugin.video.pelmora/main.py", "other.addon/main.py", "main.py",
                                   "plugin.video.pelmora/../x", "plugin.video.pelmora/a:b", ".", "",
                                   "plugin.video.pelmora\\main.py", "plugin.video.pelmora/a\tb",
                                   "plugin.video.pelmora/a\x7f", "plugin.video.pelmora/a\nb"};
  for (const std::string& name : bad_names) {
    try {
      check_entries({entry(name)}, id);
      ADD_FAILURE() << name;
    } catch (const Refused& refused) {
      EXPECT_EQ(refused.refusal(), Refusal::UnsafeEntry) << name;
    }
  }
  Entry link = entry("plugin.video.pelmora/link", 0120777);
  Entry fifo = entry("plugin.video.pelmora/fifo", 0010644);
  Entry encrypted = entry("plugin.video.pelmora/a");
  encrypted.encrypted = true;
  Entry bzip = entry("plugin.video.pelmora/a");
  bzip.method = 12;
  Entry deflated = entry("plugin.video.pelmora/a");
  deflated.method = 8;
  EXPECT_NO_THROW(check_entries({deflated, entry("plugin.video.pelmora/d/", 040755)}, id));
  const std::vector<std::vector<Entry>> refused = {
      {link}, {fifo}, {encrypted}, {bzip},
      {entry("plugin.video.pelmora/a/b"), entry("./plugin.video.pelmora//a/./b")},
      {entry("plugin.video.pelmora/a"), entry("plugin.video.pelmora/a/")},
      std::vector<Entry>(kMaxEntries + 1, entry("plugin.video.pelmora/", 040755, 0)),
  };
  for (const auto& entries : refused) EXPECT_THROW(check_entries(entries, id), Refused) << entries[0].name;
}

TEST(EntryChecks, DeclaredSizesAreBoundedBeforeNames) {
  std::vector<Entry> exact = {entry("plugin.video.pelmora/a", 0100644, kMaxExpandedSize - 1),
                              entry("plugin.video.pelmora/b", 0100644, 1)};
  EXPECT_NO_THROW(check_entries(exact, kId));
  exact.push_back(entry("/etc/passwd", 0100644, 1));
  try {
    check_entries(exact, kId);
    ADD_FAILURE();
  } catch (const Refused& refused) {
    EXPECT_EQ(refused.refusal(), Refusal::ExpandedTooLarge);
  }
  // Sizes that would wrap a 64-bit sum still count as too large.
  EXPECT_THROW(check_entries({entry("plugin.video.pelmora/a", 0100644, ~0ull), entry("plugin.video.pelmora/b", 0100644, 2)}, kId),
               Refused);
}

TEST(Checksum, WholeTextIsTheDigest) {
  std::string digest(64, 'a');
  digest[0] = '0';
  std::string upper = digest;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_NO_THROW(check_checksum(upper + "\n", digest));
  EXPECT_NO_THROW(check_checksum("  " + digest + " \r\n", digest));
  for (const std::string& bad : {digest + "  package.zip", digest.substr(1), digest + "a", std::string(64, 'b'),
                                 std::string(64, 'g'), std::string()})
    EXPECT_THROW(check_checksum(bad, digest), Refused) << bad;
}

TEST(Manifest, RepositoryDeclarationAndIndexEntry) {
  Element manifest = parse_document(
      "<?xml version='1.0' encoding='UTF-8'?><addon id='a' version='1'>"
      "<extension point='xbmc.python.pluginsource'><dir><info>x</info></dir></extension>"
      "<extension point='xbmc.addon.repository'/>"
      "<extension point='xbmc.addon.repository'><dir><datadir>https://h/zips</datadir><info>https://h/i.xml</info>"
      "<info>second</info></dir><dir><info>later</info></dir></extension></addon>");
  std::optional<Repository> repository = repository_of(manifest);
  ASSERT_TRUE(repository);
  EXPECT_EQ(repository->info, "https://h/i.xml");
  EXPECT_EQ(repository->datadir, "https://h/zips");
  EXPECT_FALSE(repository_of(parse_document("<addon id='a'><extension point='xbmc.addon.repositoryx'><dir/></extension></addon>")));

  Element index = parse_document("<addons><addon id='b' version='9'/><addon id='a' version='2'/><addon id='a' version='3'/></addons>");
  const Element* found = index_entry(index, "a");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->attribute("version"), "2");
  EXPECT_FALSE(index_entry(index, "c"));
  // Latin-1 as the declaration says.
  EXPECT_EQ(parse_document("<?xml version='1.0' encoding='ISO-8859-1'?><a v='\xe9'/>").attribute("v"), "\xc3\xa9");
}

TEST(Manifest, MalformedDocumentsAndEntities) {
  for (const char* bad : {"", "<a>", "<a></b>", "<a/><b/>", "text", "<a x='1' x='2'/>"})
    EXPECT_THROW(parse_document(bad), XmlError) << bad;
  // An entity of a document type is never expanded (no growth from a small document).
  Element element = parse_document("<!DOCTYPE a [<!ENTITY e 'xxxxxxxxxx'>]><a>&e;</a>");
  EXPECT_EQ(element.text.find("xxxxxxxxxx"), std::string::npos);
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<d>";
  EXPECT_NO_FATAL_FAILURE({ try { parse_document(deep); } catch (const XmlError&) {} });
}

TEST(Archive, ReadsEntriesAndRefusesDamagedData) {
  std::string bytes = zip_archive({{"plugin.video.pelmora/a.txt", "hello"}, {"plugin.video.pelmora/d/", "", 040755}});
  Archive archive(bytes);
  ASSERT_EQ(archive.entries().size(), 2u);
  EXPECT_EQ(archive.entries()[0].name, "plugin.video.pelmora/a.txt");
  EXPECT_EQ(archive.entries()[0].size, 5u);
  EXPECT_EQ((archive.entries()[1].external >> 16) & 0170000, 040000u);
  EXPECT_EQ(archive.read(0), "hello");

  EXPECT_THROW(Archive("not a zip"), BadArchive);
  EXPECT_THROW(Archive(zip_archive({{"plugin.video.pelmora/a", "x"}, {"plugin.video.pelmora/a", "y"}})), Refused);
  TestEntry bad_crc{"plugin.video.pelmora/a", "hello"};
  bad_crc.crc = 1;
  EXPECT_THROW(Archive(zip_archive({bad_crc})).read(0), BadArchive);
}

// A file system whose calls fail, or whose process dies, at a chosen call.
struct Killed {};
class FaultyFiles : public Files {
 public:
  std::function<void(const std::string& call)> before = [](const std::string&) {};
  bool dead = false;

  void make_directory(const std::string& path, bool exist_ok) override { hook("mkdir"); Files::make_directory(path, exist_ok); }
  std::string make_temporary_directory(const std::string& parent, const std::string& prefix) override {
    hook("mkdtemp");
    return Files::make_temporary_directory(parent, prefix);
  }
  void write_file(const std::string& path, std::string_view data) override { hook("write"); Files::write_file(path, data); }
  void exchange(const std::string& first, const std::string& second) override { hook("exchange"); Files::exchange(first, second); }
  void rename(const std::string& from, const std::string& to) override { hook("rename"); Files::rename(from, to); }
  void remove_tree(const std::string& path) override {
    if (dead) return;  // a killed process removes nothing
    hook("remove");
    Files::remove_tree(path);
  }

 private:
  void hook(const std::string& call) {
    if (dead) throw Killed{};
    before(call);
  }
};

class InstallationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "update-test-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    parent_ = pattern;
    root_ = parent_ + "/" + kId;
    write_release(root_, "1.0.0", "old");
  }
  void TearDown() override { std::filesystem::remove_all(parent_); }

  static void write_release(const std::string& folder, const std::string& version, const std::string& mark) {
    std::filesystem::create_directories(folder + "/lib/" + version + "-build");
    std::ofstream(folder + "/addon.xml") << "<addon id='" << kId << "' version='" << version << "'/>";
    std::ofstream(folder + "/main.py") << mark;
    std::ofstream(folder + "/lib/" + version + "-build/addon_core.so") << mark;
  }

  static std::vector<TestEntry> package(const std::string& version = "1.0.1", const std::string& mark = "new") {
    std::string id = kId;
    return {{id + "/", "", 040755},
            {id + "/addon.xml", "<addon id='" + id + "' version='" + version + "'/>"},
            {id + "/main.py", mark},
            {id + "/resources/lib/updates.py", "# " + mark},
            {id + "/lib/" + version + "-other/addon_core.so", mark}};
  }

  static NativeModule native() { return {{".cpython-311-x86_64-linux-gnu.so", ".so"}, "1.0.0-build"}; }

  std::string read(const std::string& path) const {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(parent_))
      if (item.path().filename().string().starts_with(kStagingPrefix)) names.push_back(item.path().string());
    return names;
  }
  // The add-on folder holds exactly one whole release: the old or the new one.
  std::string whole_release() const {
    std::string main = read(root_ + "/main.py");
    if (main == "old") {
      EXPECT_EQ(read(root_ + "/lib/1.0.0-build/addon_core.so"), "old");
      EXPECT_FALSE(std::filesystem::exists(root_ + "/resources"));
    } else {
      EXPECT_EQ(main, "new");
      EXPECT_EQ(read(root_ + "/resources/lib/updates.py"), "# new");
      EXPECT_EQ(read(root_ + "/lib/1.0.1-other/addon_core.so"), "new");
    }
    return main;
  }

  void install(Files& files, const std::vector<TestEntry>& entries, const std::string& version = "1.0.1",
               const NativeModule& module = native()) {
    std::string bytes = zip_archive(entries);
    Archive archive(bytes);
    Installation installation(files, root_);
    Element manifest = installation.stage(archive, kId, version, module);
    EXPECT_EQ(manifest.attribute("version"), version);
    installation.swap();
  }

  std::string parent_, root_;
};

TEST_F(InstallationTest, SwapsInTheNewReleaseAndLeavesNothingBehind) {
  install(system_files(), package());
  EXPECT_EQ(whole_release(), "new");
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallationTest, TwoRenamesWhereTheExchangeIsUnsupported) {
  FaultyFiles files;
  files.before = [](const std::string& call) {
    if (call == "exchange") throw FileError(EINVAL, "exchange");
  };
  install(files, package());
  EXPECT_EQ(whole_release(), "new");
  EXPECT_TRUE(leftovers().empty());

  // The second rename fails: the old folder is moved back and the error passes on.
  write_release(parent_ + "/fresh", "1.0.0", "old");
  std::filesystem::remove_all(root_);
  std::filesystem::rename(parent_ + "/fresh", root_);
  int renames = 0;
  files.before = [&](const std::string& call) {
    if (call == "exchange") throw FileError(ENOSYS, "exchange");
    if (call == "rename" && ++renames == 2) throw FileError(EACCES, "rename");
  };
  EXPECT_THROW(install(files, package()), FileError);
  EXPECT_EQ(whole_release(), "old");
  EXPECT_TRUE(leftovers().empty());

  // The move back fails too: the previous release is kept in the temporary folder, never deleted.
  renames = 0;
  files.before = [&](const std::string& call) {
    if (call == "exchange") throw FileError(EINVAL, "exchange");
    if (call == "rename" && ++renames >= 2) throw FileError(EACCES, "rename");
  };
  EXPECT_THROW(install(files, package()), FileError);
  ASSERT_EQ(leftovers().size(), 1u);
  EXPECT_EQ(read(leftovers()[0] + "/previous/main.py"), "old");
  // A later run does not clean up while the add-on folder holds no manifest.
  remove_leftovers(system_files(), root_);
  EXPECT_EQ(leftovers().size(), 1u);
}

TEST_F(InstallationTest, AFailedExchangeOrCleanUpKeepsAWholeRelease) {
  FaultyFiles files;
  files.before = [](const std::string& call) {
    if (call == "exchange") throw FileError(EXDEV, "exchange");
  };
  EXPECT_THROW(install(files, package()), FileError);
  EXPECT_EQ(whole_release(), "old");
  EXPECT_TRUE(leftovers().empty());
  // Once swapped, a failing removal of the old copy is not a failure; the next run removes it.
  files.before = [](const std::string& call) {
    if (call == "remove") throw FileError(EBUSY, "remove");
  };
  EXPECT_NO_THROW(install(files, package()));
  EXPECT_EQ(whole_release(), "new");
  EXPECT_EQ(leftovers().size(), 1u);
  remove_leftovers(system_files(), root_);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallationTest, RefusedPackagesLeaveTheAddonUntouched) {
  std::string id = kId;
  auto without = [&](const std::string& name) {
    std::vector<TestEntry> entries = package();
    std::erase_if(entries, [&](const TestEntry& entry) { return entry.name == id + "/" + name; });
    return entries;
  };
  std::vector<TestEntry> main_folder = without("main.py");
  main_folder.push_back({id + "/main.py/", "", 040755});
  std::vector<TestEntry> running_build = without("lib/1.0.1-other/addon_core.so");
  running_build.push_back({id + "/lib/1.0.0-build/addon_core.so", "new"});
  std::vector<TestEntry> bad_crc = package();
  bad_crc[2].crc = 7;
  std::vector<TestEntry> link = package();
  link.push_back({id + "/evil", "/etc/passwd", 0120777});
  std::vector<TestEntry> escape = package();
  escape.push_back({id + "/../escaped", "x"});
  const std::vector<std::pair<std::vector<TestEntry>, std::string>> cases = {
      {package("1.0.1.0"), "version text differs"},
      {without("main.py"), "no main.py"},
      {main_folder, "main.py a folder"},
      {without("lib/1.0.1-other/addon_core.so"), "no native module"},
      {running_build, "the running build's folder"},
      {bad_crc, "damaged data"},
      {link, "a link"},
      {escape, "a climbing name"},
  };
  for (const auto& [entries, label] : cases) {
    EXPECT_ANY_THROW(install(system_files(), entries)) << label;
    EXPECT_EQ(whole_release(), "old") << label;
    EXPECT_TRUE(leftovers().empty()) << label;
    EXPECT_FALSE(std::filesystem::exists(parent_ + "/escaped")) << label;
  }
  try {
    install(system_files(), without("addon.xml"));
    ADD_FAILURE();
  } catch (const FileError& error) {
    EXPECT_EQ(error.number(), ENOENT);
  }
}

TEST_F(InstallationTest, ALinkedAddonFolderIsRefused) {
  std::filesystem::rename(parent_ + "/" + kId, parent_ + "/real");
  std::filesystem::create_directory_symlink(parent_ + "/real", root_);
  try {
    Installation installation(system_files(), root_);
    ADD_FAILURE();
  } catch (const Refused& refused) {
    EXPECT_EQ(refused.refusal(), Refusal::LinkedDirectory);
  }
  EXPECT_TRUE(leftovers().empty());
}

// The process killed before each file-system call of an installation: the add-on folder holds a whole
// release, and the next run, finding a readable manifest, removes what the killed one left.
TEST_F(InstallationTest, KilledAtEveryStepKeepsAWholeRelease) {
  for (int step = 1;; ++step) {
    FaultyFiles files;
    int calls = 0;
    files.before = [&](const std::string&) {
      if (++calls == step) {
        files.dead = true;
        throw Killed{};
      }
    };
    bool finished = false;
    try {
      install(files, package());
      finished = true;
    } catch (const Killed&) {
    }
    whole_release();
    remove_leftovers(system_files(), root_);
    EXPECT_TRUE(leftovers().empty()) << step;
    if (finished) break;
    std::filesystem::remove_all(root_);
    write_release(root_, "1.0.0", "old");
  }
}

}  // namespace
}  // namespace pelmora::engine::update
