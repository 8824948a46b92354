/*
 * Checks the cookie jar, the date reader and the cookies.txt code, partly against Python's own
 * http.cookiejar and partly against fixed expectations. For the comparisons, the same input goes
 * to an embedded Python script and to the C++ code, and both results are reduced to text lines
 * that must be equal. That works only while both sides use the same clock, so the C++ calls take
 * the time as an argument and the scripts overwrite time.time. The file tests share a fixture that
 * gives them a scratch folder and a small jar built the same way each time.
 */
#include "engine/http/cookies.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::http {
namespace {

// Must stay equal to the 1800000000.0 written out in the Python scripts below. Otherwise Max-Age
// results and expiry decisions differ between the two sides: Max-Age=60 gives 1800000060 on both
// only with a common clock.
constexpr std::int64_t kNow = 1'800'000'000;

// The oracle: Python's CookieJar with its clock fixed at kNow, fed the same responses. Input lines:
// "R <url>" starts a response to that address, "S <Set-Cookie value>" adds a header to it, "H <url>"
// asks for the Cookie header, "L" lists the jar, "F" prints the cookies.txt text.
constexpr char kOracle[] = R"(
import io, sys, time, email.message, os, tempfile, urllib.request
time.time = lambda: 1800000000.0
import http.cookiejar as cj
sys.stdin = io.TextIOWrapper(sys.stdin.buffer, encoding="latin-1", newline="\n")
sys.stdout = io.TextIOWrapper(sys.stdout.buffer, encoding="latin-1", newline="\n")
jar = cj.MozillaCookieJar()
class Response:
    def __init__(self): self.message = email.message.Message()
    def info(self): return self.message
pending = None
def flush():
    global pending
    if pending:
        jar.extract_cookies(pending[1], urllib.request.Request(pending[0]))
    pending = None
for line in sys.stdin.read().split("\n")[:-1]:
    kind, _, rest = line.partition(" ")
    if kind == "R":
        flush(); pending = (rest, Response())
    elif kind == "S":
        pending[1].message["Set-Cookie"] = rest
    elif kind == "H":
        flush(); request = urllib.request.Request(rest); jar.add_cookie_header(request)
        print(request.get_header("Cookie", ""))
    elif kind == "L":
        flush()
        for c in jar:
            print("|".join(map(str, [c.name, c.value, c.domain, c.path, bool(c.secure), c.expires, c.discard,
                                     c.has_nonstandard_attr("HTTPOnly")])))
    elif kind == "F":
        flush(); path = tempfile.mktemp(); jar.save(path, ignore_discard=True, ignore_expires=True)
        sys.stdout.flush(); sys.stdout.buffer.write(open(path, "rb").read()); sys.stdout.buffer.flush()
        os.remove(path)
)";

// Prints a cookie as the oracle's "L" branch does, with the same fields in the same order and
// Python's spellings "None", "True" and "False". A field added on one side has to be added on the
// other.
std::string describe(const Cookie& c) {
  std::string expires = c.expires ? std::to_string(*c.expires) : "None";
  return c.name + "|" + c.value.value_or("None") + "|" + c.domain + "|" + c.path + "|" + (c.secure ? "True" : "False") +
         "|" + expires + "|" + (c.discard ? "True" : "False") + "|" + (c.http_only ? "True" : "False");
}

// Plays the same script on our jar.
std::vector<std::string> run_ours(const std::vector<std::string>& script, CookieJar& jar) {
  std::vector<std::string> output;
  // An empty url means that no response is pending.
  std::string url;
  Headers headers;
  // Hands the collected response to the jar in one extract call, as the oracle's flush does.
  // Clearing the url makes a second flush in a row, as with "L" followed by "H", do nothing.
  auto flush = [&] {
    if (!url.empty()) jar.extract(url, headers, kNow);
    url.clear();
    headers.clear();
  };
  for (const std::string& line : script) {
    // Drops the command letter and one space, so further spaces belong to the header: "S  l =
    // spaced" yields " l = spaced". The bare commands "L" and "F" get an empty rest.
    std::string rest = line.size() > 2 ? line.substr(2) : "";
    switch (line[0]) {
      case 'R':
        flush();
        url = rest;
        break;
      case 'S':
        // Only collected here; the headers reach the jar at the next command other than "S". A
        // script therefore has to end with a command that flushes, or its last response is lost.
        headers.push_back({"Set-Cookie", rest});
        break;
      case 'H':
        flush();
        output.push_back(jar.header_for(rest, kNow));
        break;
      case 'L':
        flush();
        for (const Cookie& c : jar.cookies()) output.push_back(describe(c));
        break;
      case 'F': {
        flush();
        // Both flags are true to match ignore_discard=True and ignore_expires=True in the oracle's
        // save.
        std::istringstream text(format_cookie_file(jar, true, true, kNow));
        for (std::string text_line; std::getline(text, text_line);) output.push_back(text_line);
        break;
      }
    }
  }
  return output;
}

// The first response mixes accepted, rejected and oddly spelled cookies. Near the end, a second
// response from the same page sends "a" again without a path, so it gets the same default path and
// replaces the first one. It also sends "c" with its old domain and path and Max-Age=0, which puts
// the expiry at kNow itself and so deletes the stored cookie. The "L", "H" and "F" after it show
// the result.
const std::vector<std::string> kScript = {
    "R https://www.site.example/dir/page",
    "S a=1",
    "S b=2; Path=/dir/sub",
    "S c=3; Domain=.site.example; Path=/",
    "S d=4; domain=other.example",
    "S e; Secure",
    "S g=7; Expires=Wed, 09 Feb 1994 22:23:32 GMT",
    "S h=8; expires=Tue, 19-Jan-2038 03:14:07 GMT",
    "S i=9; Expires=garbage",
    "S j=10; HttpOnly",
    "S k=11; HTTPOnly; path=/",
    "S =novalue",
    "S  l = spaced ; path = /dir ; secure=",
    "S m=1; Version=1",
    "S n=1; Version=2",
    "S o=1; max-age=abc",
    "S p=1; Domain=example",
    "S q=\"quoted value\"; Domain=site.example",
    "S r=1; Port=\"80, 443\"",
    "S s=1; Port",
    "S r2=1; Port=80,8080",
    "S r3=1; Port=443",
    "S t=1; expires=Thu, 01 Jan 2099 00:00:00 +0100",
    "S u=1; expires=01-Jan-99 00:00:00 GMT",
    "S v=1; Max-Age=100; Expires=Wed, 09 Feb 1994 22:23:32 GMT",
    "S w=caf\xE9; Path=/caf\xE9",
    "S x=1; Path=/a%2fb c",
    "S y=1; expires=Sunday, 06-Nov-94 08:49:37 GMT",
    "S z=1; Expires=Mon, 01 Jan 2035 00:00:00 EST",
    "R http://localhost:8080/x/y",
    "S local=1",
    "S dotted=1; Domain=.local",
    "L",
    "H https://www.site.example/dir/page",
    "H http://www.site.example/dir/sub/deeper?x=1",
    "H https://other.site.example/",
    "H https://www.site.example:443/caf%C3%83%C2%A9",
    "H http://localhost:8080/x/z",
    "R https://www.site.example/dir/page",
    "S a=replaced; Max-Age=60",
    "S c=gone; Domain=.site.example; Path=/; Max-Age=0",
    "L",
    "H https://www.site.example/dir/",
    "F",
};

TEST(HttpCookies, JarMatchesPythonCookieJar) {
  CookieJar jar;
  std::vector<std::string> ours = run_ours(kScript, jar);
  std::vector<std::string> expected = engine::testing::python_lines(kOracle, kScript);
  // Has to stop the test on a mismatch, since the loop below indexes both lists by the same
  // position.
  ASSERT_EQ(ours.size(), expected.size());
  for (std::size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], expected[i]) << "line " << i;
}

TEST(HttpCookies, ManyCookiesKeepTheirOrderThroughReplaceRemoveAndExpiry) {
  std::string text = "# Netscape HTTP Cookie File\n";
  // All cookies share one domain and path, so they land in a single path entry and exercise its
  // name index. Even numbers expire at kNow + 1000, odd ones at kNow + 100.
  for (int i = 0; i < 40000; ++i)
    text += "site.example\tFALSE\t/\tFALSE\t" + std::to_string(i % 2 ? kNow + 100 : kNow + 1000) + "\tc" +
            std::to_string(i) + "\tv\n";
  CookieJar jar;
  parse_cookie_file(jar, text, true, true, kNow);
  ASSERT_EQ(jar.size(), 40000u);
  // cookies() returns copies, so the changed cookie has to be put back with set. Place 2 holds c2
  // here, as nothing has been removed yet.
  Cookie replaced = jar.cookies()[2];
  replaced.value = "new";
  jar.set(replaced);  // keeps its place
  // Taking out c1 moves each later cookie up one place, so c2 goes from 2 to 1. The second call
  // must find nothing, which shows that the name has left the index too.
  EXPECT_TRUE(jar.remove("site.example", "/", "c1"));
  EXPECT_FALSE(jar.remove("site.example", "/", "c1"));
  EXPECT_FALSE(jar.remove("other.example", "/", "c2"));
  std::vector<Cookie> all = jar.cookies();
  ASSERT_EQ(all.size(), 39999u);
  EXPECT_EQ(all[0].name, "c0");
  EXPECT_EQ(all[1].name, "c2");
  EXPECT_EQ(all[1].value, "new");
  // Of the 39999 cookies left, the 19999 odd ones (c1 is already gone) expire, which leaves the
  // 20000 even ones.
  jar.clear_expired(kNow + 150);  // the odd ones expire
  all = jar.cookies();
  ASSERT_EQ(all.size(), 20000u);
  EXPECT_EQ(all[1].name, "c2");
  // A stale index would make set append a duplicate or overwrite a neighbour; the size and the
  // value at place 1 reveal either.
  Cookie again = all[1];
  again.value = "again";
  jar.set(again);  // found through the index rebuilt after the expiry
  EXPECT_EQ(jar.size(), 20000u);
  EXPECT_EQ(jar.cookies()[1].value, "again");
  Cookie added = again;
  added.name = "c1";
  jar.set(added);  // a removed name comes back at the end
  EXPECT_EQ(jar.cookies().back().name, "c1");
}

// Where Python raises ValueError the script prints "None", so parse_http_date must return no value
// for those dates instead of throwing.
TEST(HttpCookies, DatesAsHttp2time) {
  const std::vector<std::string> dates = {
      "Wed, 09 Feb 1994 22:23:32 GMT", "Tuesday, 08-Feb-94 14:15:29 GMT", "08-Feb-1994 14:15:29 GMT",
      "09 Feb 1994 22:23:32 +0130",    "  Feb 09 1994",                    "09 Feb 1994",
      "3 Mar 2030 10:00",              "31 Feb 2030 00:00:00 GMT",         "1 13 2030",
      "1 12 2030 24:00:00",            "Sun, 01 Xyz 2030 00:00:00 GMT",    "01 jan 2030 00:00:00 BST",
      "01 jan 70 00:00:00 (UTC)",      "01-Jan-2030 00:00:00 -08:00",      "",
      "01 Jan 2030 1:02",              "01 Jan 10000 00:00:00",
  };
  std::vector<std::string> ours;
  for (const auto& date : dates) {
    auto time = parse_http_date(date, kNow);
    // The cast and Python's int() both cut off the fraction, so only whole seconds are compared.
    ours.push_back(time ? std::to_string(static_cast<long long>(*time)) : "None");
  }
  auto expected = engine::testing::python_lines(R"(
import sys, time
time.time = lambda: 1800000000.0
import http.cookiejar as cj
for line in sys.stdin.read().split("\n")[:-1]:
    try:
        t = cj.http2time(line)
    except ValueError:
        t = None
    print("None" if t is None else int(t))
)",
                                                dates);
  EXPECT_EQ(ours, expected);
}

class HttpCookieFile : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time out of each other's folder.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("pelmora-cookies-" + std::to_string(getpid()));
  void SetUp() override { std::filesystem::create_directories(folder); }
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Mixes the cases that matter to the file format: a plain session cookie, one with an expiry
  // (kNow + 3600) for the whole domain, one without a value, and one with a Latin-1 byte and
  // HTTPOnly. Separate calls give equal jars, so tests can compare a file with a fresh sample.
  static CookieJar sample_jar() {
    CookieJar jar;
    jar.extract("https://www.site.example/dir/page",
                {{"Set-Cookie", "session=abc"},
                 {"Set-Cookie", "persistent=1; Max-Age=3600; Domain=site.example; Secure"},
                 {"Set-Cookie", "flag; Path=/"},
                 {"Set-Cookie", "latin=caf\xE9; HTTPOnly"}},
                kNow);
    return jar;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
  }
};

TEST_F(HttpCookieFile, PythonReadsOursAndWritesTheSameText) {
  std::string path = (folder / "cookies.txt").string();
  // Keeping session cookies but not expired ones matches the script's load and save, which pass
  // ignore_discard=True and leave ignore_expires at its default of False.
  save_cookie_file(sample_jar(), path, true, false, kNow);
  std::ifstream file(path, std::ios::binary);
  std::string ours((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto python = engine::testing::python_lines(R"(
import sys, time, os, tempfile
time.time = lambda: 1800000000.0
import http.cookiejar as cj
jar = cj.MozillaCookieJar()
jar.load(sys.stdin.readline().strip(), ignore_discard=True)
out = tempfile.mktemp(); jar.save(out, ignore_discard=True)
sys.stdout.buffer.write(open(out, "rb").read()); os.remove(out)
)",
                                              {path});
  // The lines come back without their newlines, which must be added again before the byte
  // comparison.
  std::string text;
  for (const auto& line : python) text += line + "\n";
  EXPECT_EQ(ours, text);
  // The jar's single byte E9 becomes the UTF-8 pair C3 A9 in the file, and the expiry column of a
  // session cookie is empty.
  EXPECT_NE(ours.find("#HttpOnly_www.site.example\tFALSE\t/dir\tFALSE\t\tlatin\tcaf\xC3\xA9\n"), std::string::npos) << ours;
  // A cookie without a value has an empty name column and its name in the value column.
  EXPECT_NE(ours.find("www.site.example\tFALSE\t/\tFALSE\t\t\tflag\n"), std::string::npos) << ours;

  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Also shows that the temporary file is gone after a successful save.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"cookies.txt"});
}

TEST_F(HttpCookieFile, WeReadWhatPythonWrites) {
  std::string path = (folder / "cookies.txt").string();
  engine::testing::python_lines(R"(
import sys, time, email.message, urllib.request
time.time = lambda: 1800000000.0
import http.cookiejar as cj
jar = cj.MozillaCookieJar()
class R:
    def info(self):
        m = email.message.Message()
        for v in ["session=abc", "persistent=1; Max-Age=3600; Domain=site.example; Secure", "flag; Path=/",
                  "latin=caf\xe9; HTTPOnly", "old=1; Max-Age=10"]:
            m["Set-Cookie"] = v
        return m
jar.extract_cookies(R(), urllib.request.Request("https://www.site.example/dir/page"))
time.time = lambda: 1800000100.0
jar.save(sys.stdin.readline().strip(), ignore_discard=True, ignore_expires=True)
)",
                                {path});
  // Python saves with ignore_expires=True, so the file still holds "old" with expiry kNow + 10.
  // Loading at kNow + 100 without keep_expired has to drop it.
  CookieJar jar;
  load_cookie_file(jar, path, true, false, kNow + 100);  // "old" has expired by then
  // Comparing the texts limits the check to what cookies.txt can carry.
  EXPECT_EQ(format_cookie_file(jar, true, true, kNow), format_cookie_file(sample_jar(), true, true, kNow));
  EXPECT_EQ(jar.header_for("https://www.site.example/dir/x", kNow + 100), "session=abc; latin=caf\xE9; persistent=1; flag");
}

TEST_F(HttpCookieFile, ReplacesTheFileAndLeavesNoTemporaryOnFailure) {
  std::string path = (folder / "cookies.txt").string();
  // The unnamed stream closes at the end of the statement, so the old content is on disk before
  // the save.
  std::ofstream(path) << "old content";
  save_cookie_file(sample_jar(), path, false, false, kNow);  // session cookies left out
  CookieJar reread;
  // Both keep flags are true so that the load filters nothing and the count shows what the save
  // left out.
  load_cookie_file(reread, path, true, true, kNow);
  ASSERT_EQ(reread.size(), 1u);
  EXPECT_EQ(reread.cookies()[0].name, "persistent");

  try {
    // The temporary file belongs in the target's own folder, which does not exist, so the save
    // fails with ENOENT.
    save_cookie_file(sample_jar(), (folder / "missing" / "cookies.txt").string(), true, false, kNow);
    FAIL() << "no error";
  } catch (const CookieFileError& error) {
    EXPECT_EQ(error.error_number(), ENOENT);
  }
  // Here the temporary file can be written and only the rename fails, so this is the case that
  // needs the cleanup checked below.
  std::filesystem::create_directory(folder / "cookies.txt.d");
  try {
    save_cookie_file(sample_jar(), (folder / "cookies.txt.d").string(), true, false, kNow);  // rename over a folder
    FAIL() << "no error";
  } catch (const CookieFileError& error) {
    EXPECT_NE(error.error_number(), 0);
  }
  for (const auto& name : leftovers()) EXPECT_FALSE(name.starts_with("cookies-")) << name;
}

TEST_F(HttpCookieFile, AFileHoldingTheJarAlreadyIsLeftInPlace) {
  std::string path = (folder / "cookies.txt").string();
  // A replaced file has a new inode, because the temporary file exists beside the old one before
  // the rename; an equal inode therefore means that the file was not replaced. The lambda returns
  // a value, so it cannot use ASSERT_EQ, which returns without one.
  auto inode = [&] {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return info.st_ino;
  };
  save_cookie_file(sample_jar(), path, true, false, kNow);
  ino_t saved = inode();
  save_cookie_file(sample_jar(), path, true, false, kNow);
  EXPECT_EQ(inode(), saved);

  // Other text, another mode or a second link: the file is replaced as usual.
  save_cookie_file(sample_jar(), path, false, false, kNow);
  EXPECT_NE(inode(), saved);
  std::string text = format_cookie_file(sample_jar(), true, false, kNow);
  for (int round = 0; round < 2; ++round) {
    // Puts the matching text back first, so that the mode (round 0) or the extra link (round 1) is
    // the only reason left to replace the file.
    save_cookie_file(sample_jar(), path, true, false, kNow);
    if (round == 0) {
      ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    } else {
      std::filesystem::create_hard_link(path, folder / "linked.txt");
    }
    ino_t before = inode();
    save_cookie_file(sample_jar(), path, true, false, kNow);
    EXPECT_NE(inode(), before) << round;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The rename moves only this name to the new file; linked.txt keeps the old one, so the count
    // is 1 again.
    EXPECT_EQ(info.st_nlink, 1u);
    std::ifstream file(path, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()), text);
  }
}

TEST_F(HttpCookieFile, MalformedFilesKeepWhatCameBefore) {
  const std::string header = "# Netscape HTTP Cookie File\n";
  // Each text is paired with the number of cookies that must remain after the error. In the third,
  // "ok" comes before the broken line and stays, while "later" is not reached, hence 1. The others
  // fail on a missing header line, a TRUE flag for a domain without a leading dot, an expiry that
  // is no number, and bytes that are not UTF-8.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"not a cookie file\n", 0},
      {header + ".a.example\tTRUE\t/\tFALSE\t\tok\t1\nbroken line\n.b.example\tTRUE\t/\tFALSE\t\tlater\t1\n", 1},
      {header + "a.example\tTRUE\t/\tFALSE\t\tdot\tmismatch\n", 0},
      {header + "a.example\tFALSE\t/\tFALSE\tsoon\tbad\texpiry\n", 0},
      {header + "\xff\xfe\n", 0},
  };
  for (const auto& [text, kept] : cases) {
    CookieJar jar;
    EXPECT_THROW(parse_cookie_file(jar, text, true, false, kNow), CookieFileError) << text;
    EXPECT_EQ(jar.size(), kept) << text;
  }
  CookieJar jar;
  // Covers what the reader tolerates: the shorter header line, CRLF endings, blank lines, lines
  // starting with "#" or an indented "$", and an expiry in exponent form. 1.9e9 lies after kNow,
  // so the cookie is kept although keep_expired is false.
  parse_cookie_file(jar, "# HTTP Cookie File\r\n\r\n# comment\r\n  $skipped\r\na.example\tFALSE\t/\tTRUE\t1.9e9\tn\tv\r\n", true,
                    false, kNow);
  ASSERT_EQ(jar.size(), 1u);
  EXPECT_EQ(jar.cookies()[0].expires, 1'900'000'000);
  EXPECT_THROW(load_cookie_file(jar, (folder / "absent.txt").string(), true, false, kNow), CookieFileError);
}

}  // namespace
}  // namespace pelmora::engine::http
