#include "engine/store/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>

namespace pelmora::engine::store {
namespace {

constexpr int kLevel = 9;
constexpr int kRawDeflate = -MAX_WBITS;  // a deflate stream without zlib's own header
constexpr int kMemoryLevel = 8;          // zlib's default, which Python uses
constexpr std::size_t kChunk = 1 << 16;
// The most that deflate can expand its input (zlib's technical notes: 1032 to 1).
constexpr std::size_t kMaxDeflateRatio = 1032;

// Flag bits of the header.
constexpr unsigned char kHeaderCrc = 2, kExtra = 4, kName = 8, kComment = 16;

void put_le32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t get_le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::uint32_t crc_of(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<z_size_t>(data.size())));
}

// zlib takes at most UINT_MAX bytes per call: the input is fed in pieces, as Python feeds it.
void feed(z_stream& stream, std::string_view data, std::size_t& fed) {
  if (stream.avail_in == 0 && fed < data.size()) {
    const std::size_t piece = std::min<std::size_t>(data.size() - fed, UINT_MAX);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
    stream.avail_in = static_cast<uInt>(piece);
    fed += piece;
  }
}

struct DeflateEnd {
  void operator()(z_stream* stream) const { deflateEnd(stream); }
};
struct InflateEnd {
  void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Reads the header of the member at pos and moves pos to its deflate stream, as Python's
// _read_gzip_header does.
void skip_header(std::string_view data, std::size_t& pos) {
  const auto truncated = [] { return CorruptGzip("Compressed file ended before the end-of-stream marker was reached"); };
  if (data.size() - pos < 2 || data.substr(pos, 2) != "\x1f\x8b") throw CorruptGzip("Not a gzipped file");
  pos += 2;
  if (data.size() - pos < 8) throw truncated();
  if (data[pos] != 8) throw CorruptGzip("Unknown compression method");
  const auto flags = static_cast<unsigned char>(data[pos + 1]);
  pos += 8;
  if (flags & kExtra) {
    if (data.size() - pos < 2) throw truncated();
    const std::size_t length = static_cast<unsigned char>(data[pos]) | static_cast<unsigned char>(data[pos + 1]) << 8;
    pos += 2;
    if (data.size() - pos < length) throw truncated();
    pos += length;
  }
  // A file name and a comment end with a zero byte, or with the data.
  for (const unsigned char field : {kName, kComment}) {
    if (flags & field) {
      const std::size_t end = data.find('\0', pos);
      pos = end == std::string_view::npos ? data.size() : end + 1;
    }
  }
  if (flags & kHeaderCrc) {
    if (data.size() - pos < 2) throw truncated();
    pos += 2;
  }
}

// Inflates the deflate stream at pos onto out, and moves pos past it. The output is inflated straight into
// out, which starts at size_hint (the length the trailer states) and doubles when that was too little.
void inflate_member(std::string_view data, std::size_t& pos, std::string& out, std::size_t max_size,
                    std::size_t size_hint) {
  z_stream stream{};
  if (inflateInit2(&stream, kRawDeflate) != Z_OK) throw std::bad_alloc();
  const std::unique_ptr<z_stream, InflateEnd> guard(&stream);
  const std::string_view input = data.substr(pos);
  std::size_t fed = 0;
  std::size_t used = out.size();
  std::size_t growth = std::max<std::size_t>(size_hint + 1, kChunk);
  for (;;) {
    if (used == out.size()) {
      // One byte beyond the limit is room enough to see that the data is too large.
      const std::size_t allowed = max_size >= used ? max_size - used + 1 : 1;
      out.resize(used + std::min(growth, allowed));
      growth *= 2;
    }
    feed(stream, input, fed);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - used, UINT32_MAX));
    const int result = inflate(&stream, Z_NO_FLUSH);
    used = static_cast<std::size_t>(reinterpret_cast<char*>(stream.next_out) - out.data());
    if (used > max_size) throw LimitExceeded("gzip data larger than " + std::to_string(max_size) + " bytes");
    if (result == Z_STREAM_END) break;
    if (result == Z_BUF_ERROR && stream.avail_in == 0 && fed == input.size()) {
      throw CorruptGzip("Compressed file ended before the end-of-stream marker was reached");
    }
    if (result != Z_OK && result != Z_BUF_ERROR) {
      throw CorruptGzip(std::string("Error while decompressing data: ") + (stream.msg ? stream.msg : "corrupt"));
    }
  }
  out.resize(used);
  pos += fed - stream.avail_in;
}

}  // namespace

CorruptGzip::~CorruptGzip() = default;

std::string gzip_compress(std::string_view data, std::optional<std::uint32_t> mtime) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::string out("\x1f\x8b\x08\x00", 4);  // magic, deflate, no flags
  put_le32(out, mtime.value_or(static_cast<std::uint32_t>(now.count())));
  out += '\x02';  // XFL: the slowest, best compression
  out += '\xff';  // OS: unknown

  z_stream stream{};
  if (deflateInit2(&stream, kLevel, Z_DEFLATED, kRawDeflate, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::bad_alloc();
  }
  const std::unique_ptr<z_stream, DeflateEnd> guard(&stream);
  std::size_t fed = 0;
  char chunk[kChunk];
  for (int result = Z_OK; result != Z_STREAM_END;) {
    feed(stream, data, fed);
    const int flush = fed == data.size() ? Z_FINISH : Z_NO_FLUSH;
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    result = deflate(&stream, flush);
    if (result == Z_STREAM_ERROR) throw Error("gzip: deflate failed");
    out.append(chunk, sizeof chunk - stream.avail_out);
  }
  put_le32(out, crc_of(data));
  put_le32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

std::string gzip_decompress(std::string_view data, std::size_t max_size) {
  std::string out;
  std::size_t pos = 0;
  while (pos < data.size()) {
    skip_header(data, pos);
    const std::size_t start = out.size();
    // The last four bytes state the (last) member's length, modulo 2**32: a good first size, but only a
    // claim: damaged data may state anything, so it is believed no further than deflate can expand the
    // bytes that are left.
    const std::size_t stated = data.size() >= 4 ? get_le32(data.substr(data.size() - 4)) : 0;
    const std::size_t expandable = (data.size() - pos) * kMaxDeflateRatio;
    inflate_member(data, pos, out, max_size, std::min({stated, max_size, expandable}));
    if (data.size() - pos < 8) throw CorruptGzip("Compressed file ended before the end-of-stream marker was reached");
    const std::string_view member(out.data() + start, out.size() - start);
    if (get_le32(data.substr(pos)) != crc_of(member)) throw CorruptGzip("CRC check failed");
    if (get_le32(data.substr(pos + 4)) != static_cast<std::uint32_t>(member.size())) {
      throw CorruptGzip("Incorrect length of data produced");
    }
    pos += 8;
    while (pos < data.size() && data[pos] == '\0') ++pos;
  }
  return out;
}

}  // namespace pelmora::engine::store
