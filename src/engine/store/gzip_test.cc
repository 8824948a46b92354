#include "engine/store/gzip.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "engine/testing/python_oracle.h"

namespace pelmora::engine::store {
namespace {

std::string random_bytes(std::size_t size, unsigned seed, int alphabet) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (char& byte : out) byte = static_cast<char>('a' + random() % alphabet);
  return out;
}

// Python's gzip.decompress of each record, as "OK <hex>" or "ERR <exception class>".
std::vector<std::string> python_decompress(const std::vector<std::string>& records) {
  return testing::python_records(R"(
import gzip, zlib
for record in read_records():
    try:
        print('OK ' + gzip.decompress(record).hex())
    except (OSError, EOFError, zlib.error) as e:
        print('ERR ' + type(e).__name__)
)",
                                 records);
}

std::string our_decompress(std::string_view data) {
  try {
    return "OK " + testing::to_hex(gzip_decompress(data, 1 << 24));
  } catch (const CorruptGzip&) {
    return "ERR";
  }
}

TEST(GzipTest, CompressesAsPythonDoes) {
  const std::vector<std::string> inputs = {
      "",
      "a",
      "{\"title\": \"P\xC3\xA1gina\", \"items\": []}",
      random_bytes(300000, 1, 4),     // compressible
      random_bytes(200000, 2, 256),   // barely
      std::string(3 << 20, 'x'),      // more output than one chunk of input
  };
  const std::vector<std::string> expected = testing::python_records(R"(
import gzip
for record in read_records():
    print(gzip.compress(record, compresslevel=9, mtime=1700000000).hex())
)",
                                                                    inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(testing::to_hex(gzip_compress(inputs[i], 1700000000)) == expected[i]) << "input " << i;
  }
}

TEST(GzipTest, HeaderTimeIsNowByDefault) {
  const auto seconds = [] {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  const std::uint32_t before = seconds();
  const std::string member = gzip_compress("body");
  const std::uint32_t after = seconds();
  std::uint32_t mtime = 0;
  for (int i = 7; i >= 4; --i) mtime = (mtime << 8) | static_cast<unsigned char>(member[i]);
  EXPECT_GE(mtime, before);
  EXPECT_LE(mtime, after);
  EXPECT_EQ(gzip_decompress(member, 100), "body");
}

// Well-formed and damaged inputs: optional header fields, several members, zero padding, cut and broken
// streams, wrong trailers; each read as Python reads it.
TEST(GzipTest, DecompressesAsPythonDoes) {
  const std::string plain = gzip_compress("hello, gzip", 0);
  const std::string second = gzip_compress(random_bytes(5000, 3, 3), 0);
  std::string extra_fields = plain;
  extra_fields[3] = 4 | 8 | 16 | 2;  // FEXTRA, FNAME, FCOMMENT, FHCRC
  extra_fields.insert(10, std::string("\x03\x00xyzname.txt\0a comment\0\xAB\xCD", 24));
  std::string bad_crc = plain;
  bad_crc[bad_crc.size() - 8] ^= 1;
  std::string bad_length = plain;
  bad_length[bad_length.size() - 4] ^= 1;
  std::string bad_method = plain;
  bad_method[2] = 7;
  std::string unterminated_name = plain.substr(0, 10);
  unterminated_name[3] = 8;
  unterminated_name += "name";

  std::vector<std::string> cases = {
      "",
      std::string("\0\0", 2),
      "\x1f",
      "\x1f\x8b",
      plain,
      plain + second,
      plain + std::string(5, '\0') + second + std::string(3, '\0'),
      plain + "x",
      plain + "\x1f\x8b",
      extra_fields,
      bad_crc,
      bad_length,
      bad_method,
      unterminated_name,
      plain.substr(0, plain.size() - 1),
      plain.substr(0, 12),
      plain.substr(0, 10) + "\xff\xff\xff\xff",
      gzip_compress("", 0),
  };
  // Every cut and a flipped byte at every place of one member.
  for (std::size_t cut = 0; cut < second.size(); cut += 7) cases.push_back(second.substr(0, cut));
  for (std::size_t at = 0; at < plain.size(); ++at) {
    std::string flipped = plain;
    flipped[at] ^= 0x5A;
    cases.push_back(flipped);
  }
  const std::vector<std::string> expected = python_decompress(cases);
  ASSERT_EQ(expected.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string python = expected[i].starts_with("ERR") ? "ERR" : expected[i];
    EXPECT_EQ(our_decompress(cases[i]), python) << "case " << i << ": " << testing::to_hex(cases[i]);
  }
}

TEST(GzipTest, OutputIsBounded) {
  const std::string data(10 << 20, '\0');
  const std::string member = gzip_compress(data, 0);
  EXPECT_EQ(gzip_decompress(member, data.size()), data);
  EXPECT_THROW(gzip_decompress(member, data.size() - 1), LimitExceeded);
  EXPECT_THROW(gzip_decompress(member + member, data.size() + 1), LimitExceeded);
  EXPECT_THROW(gzip_decompress(member, 0), LimitExceeded);
}

#if !defined(__SANITIZE_ADDRESS__)
// Exits 0 when data reads as CorruptGzip with at most 1 GiB of address space, 1 for any other outcome.
[[noreturn]] void decompress_in_1_gib(const std::string& data) {
  const rlimit limit{1u << 30, 1u << 30};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
  try {
    gzip_decompress(data, std::size_t{4} << 30);
  } catch (const CorruptGzip&) {
    ::_exit(0);
  } catch (...) {
  }
  ::_exit(1);
}
#endif

// A damaged member may state any length in its trailer; the first output buffer must not be sized by that
// claim (a cache read of one bad row would otherwise allocate and fill the whole bound).
TEST(GzipTest, StatedLengthOfDamagedDataIsNotBelieved) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#else
  std::string damaged = gzip_compress("body", 0);
  damaged.replace(damaged.size() - 4, 4, "\xff\xff\xff\x7f");  // claims 2 GiB
  damaged[12] = '\xff';                                          // and the deflate data is damaged
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(decompress_in_1_gib(damaged), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
}  // namespace pelmora::engine::store
