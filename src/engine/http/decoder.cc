#include "engine/http/decoder.h"

#include <zlib.h>

#include "engine/http/ascii.h"
#include "engine/http/errors.h"

namespace pelmora::engine::http {

struct BodyDecoder::Inflater {
  z_stream stream{};
  bool started = false;
  bool later_member = false;  // past the first gzip member: a failure there only ends the data
  bool done = false;          // the encoded data ended; what follows is ignored
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
  void start(int window_bits) {
    if (started) inflateEnd(&stream);
    stream = z_stream{};
    if (inflateInit2(&stream, window_bits) != Z_OK) throw HttpError(ErrorKind::ContentDecoding, "zlib failed to start");
    started = true;
  }
};

BodyDecoder::BodyDecoder(std::string_view content_encoding) {
  std::string encoding = ascii_lowered(content_encoding);
  std::size_t start = encoding.find_first_not_of(" \t");
  std::size_t end = encoding.find_last_not_of(" \t");
  encoding = start == std::string::npos ? "" : encoding.substr(start, end - start + 1);
  if (encoding == "gzip" || encoding == "x-gzip")
    kind_ = Kind::Gzip;
  else if (encoding == "deflate")
    kind_ = Kind::Deflate;
  if (kind_ != Kind::Identity) inflater_ = std::make_unique<Inflater>();
}

BodyDecoder::~BodyDecoder() = default;
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;

std::size_t BodyDecoder::decode(std::string_view input, std::size_t room, std::string& output) {
  if (kind_ == Kind::Identity) {
    std::size_t taken = std::min(input.size(), room);
    output.append(input.data(), taken);
    return taken;
  }
  Inflater& inflater = *inflater_;
  if (inflater.done) return input.size();
  std::size_t used = 0;
  while (used < input.size() && room > 0 && !inflater.done) {
    if (!inflater.started) {
      if (kind_ == Kind::Gzip) {
        inflater.start(16 + MAX_WBITS);
      } else {
        // zlib data opens with a two-byte header whose value is a multiple of 31; anything else is raw deflate.
        if (input.size() - used < 2) return used;  // wait for the second byte
        auto cmf = static_cast<unsigned char>(input[used]), flags = static_cast<unsigned char>(input[used + 1]);
        bool zlib_header = (cmf & 0x0f) == 8 && (cmf * 256 + flags) % 31 == 0;
        inflater.start(zlib_header ? MAX_WBITS : -MAX_WBITS);
      }
    }
    std::size_t step = std::min<std::size_t>(room, 1 << 16);  // the output grows by what inflate gives
    std::size_t before = output.size();
    output.resize(before + step);
    z_stream& stream = inflater.stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + used));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(input.size() - used, 1u << 30));
    stream.next_out = reinterpret_cast<Bytef*>(output.data() + before);
    stream.avail_out = static_cast<uInt>(step);
    std::size_t offered_in = stream.avail_in, offered_out = stream.avail_out;
    int status = inflate(&stream, Z_NO_FLUSH);
    std::size_t consumed = offered_in - stream.avail_in, produced = offered_out - stream.avail_out;
    output.resize(before + produced);
    used += consumed;
    room -= produced;
    if (status == Z_STREAM_END) {
      // Another gzip member may follow; a deflate stream ends the data.
      if (kind_ == Kind::Gzip) {
        inflater.later_member = true;
        inflater.started = false;
        inflateEnd(&stream);
      } else {
        inflater.done = true;
      }
    } else if (status == Z_DATA_ERROR || status == Z_NEED_DICT || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) {
      inflater.done = true;
      if (!inflater.later_member)
        throw HttpError(ErrorKind::ContentDecoding,
                        "Received response with content-encoding: " + std::string(kind_ == Kind::Gzip ? "gzip" : "deflate") +
                            ", but failed to decode it.");
    } else if (consumed == 0 && produced == 0) {
      break;  // Z_BUF_ERROR: nothing more to do with this input
    }
  }
  if (inflater.done) return input.size();
  return used;
}

}  // namespace pelmora::engine::http
