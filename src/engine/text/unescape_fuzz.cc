// libFuzzer target: HTML reference decoding and the Unicode operations on arbitrary bytes must never crash,
// and their results must be valid UTF-8 whenever the input was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/text/entities.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

using namespace pelmora::engine::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool valid = is_valid_utf8(input);
  const std::string unescaped = html_unescape(input);
  const std::string key = casefold(drop_combining_marks(nfkd(input)));
  const std::string upper_text = upper(input);
  const std::string lower_text = lower(input);
  if (!is_valid_utf8(key) || !is_valid_utf8(upper_text) || !is_valid_utf8(lower_text) ||
      (valid && !is_valid_utf8(unescaped)))
    std::abort();
  (void)named_reference(input);
  if (strip(input).size() > input.size() || collapse_whitespace(input).size() > input.size()) std::abort();
  (void)length(input);
  return 0;
}
