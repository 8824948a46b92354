#include "engine/http/decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "engine/http/errors.h"
#include "engine/store/gzip.h"

namespace pelmora::engine::http {
namespace {

std::string deflated(std::string_view data, int window_bits) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Feeds input in pieces of `piece` bytes, taking at most `room` output bytes a call, as a transfer does.
std::string decode_in_pieces(BodyDecoder& decoder, const std::string& input, std::size_t piece, std::size_t room) {
  std::string output, pending;
  for (std::size_t at = 0; at < input.size() || !pending.empty();) {
    if (at < input.size()) {
      pending += input.substr(at, piece);
      at += piece;
    }
    std::size_t before = output.size();
    std::size_t used = decoder.decode(pending, room, output);
    EXPECT_LE(output.size() - before, room);
    pending.erase(0, used);
    if (used == 0 && output.size() == before && at >= input.size()) break;
  }
  return output;
}

TEST(HttpBodyDecoder, DecodesEachEncodingInAnyPieces) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + "\n";
  struct Case {
    const char* encoding;
    std::string body;
  };
  const Case cases[] = {
      {"gzip", store::gzip_compress(text)},
      {" X-GZIP ", store::gzip_compress(text.substr(0, 10)) + store::gzip_compress(text.substr(10))},
      {"gzip", store::gzip_compress(text) + std::string(5, '\0') + "garbage"},  // after a member: ignored
      {"deflate", deflated(text, MAX_WBITS)},
      {"Deflate", deflated(text, -MAX_WBITS)},
      {"", text},
      {"identity", text},
  };
  for (const Case& c : cases) {
    for (std::size_t piece : {1u, 7u, 16384u}) {
      BodyDecoder decoder(c.encoding);
      EXPECT_EQ(decode_in_pieces(decoder, c.body, piece, 100), text) << c.encoding << " in pieces of " << piece;
    }
  }
  BodyDecoder unknown("br");
  EXPECT_EQ(decode_in_pieces(unknown, "raw", 2, 10), "raw");
  BodyDecoder several("gzip, deflate");  // a list passes through
  EXPECT_EQ(decode_in_pieces(several, "raw", 2, 10), "raw");
}

TEST(HttpBodyDecoder, OutputIsBoundedByTheRoomGiven) {
  std::string zeros(10'000'000, '\0');
  std::string bomb = store::gzip_compress(zeros);
  ASSERT_LT(bomb.size(), 20'000u);
  BodyDecoder decoder("gzip");
  std::string output;
  std::size_t used = decoder.decode(bomb, 4096, output);
  EXPECT_EQ(output.size(), 4096u);
  EXPECT_LT(used, bomb.size());
}

TEST(HttpBodyDecoder, DataThatIsNotEncodedFails) {
  for (const char* encoding : {"gzip", "deflate"}) {
    BodyDecoder decoder(encoding);
    std::string output;
    try {
      decoder.decode("\x1f\x8b definitely not compressed data", 100, output);
      FAIL() << encoding;
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::ContentDecoding);
      EXPECT_NE(std::string(error.what()).find(encoding), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace pelmora::engine::http
