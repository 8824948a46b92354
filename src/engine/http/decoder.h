// The Content-Encoding of a response body, undone while the body streams in: gzip (every member, trailing
// bytes after the first one ignored) and deflate (zlib data, or raw deflate data from servers that send
// that), as requests decodes them; any other encoding, or a list of several, passes through unchanged.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace pelmora::engine::http {

class BodyDecoder {
 public:
  // The decoder for a response's Content-Encoding value (empty: none).
  explicit BodyDecoder(std::string_view content_encoding = {});
  ~BodyDecoder();
  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;

  // Decodes the start of input, appending at most `room` bytes to output (so that a small input never
  // makes a large output at once), and returns how many input bytes it used. Input after the end of the
  // encoded data is used up and ignored. Throws HttpError (ContentDecoding) for data it cannot decode.
  std::size_t decode(std::string_view input, std::size_t room, std::string& output);

 private:
  struct Inflater;
  enum class Kind { Identity, Gzip, Deflate } kind_ = Kind::Identity;
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace pelmora::engine::http
