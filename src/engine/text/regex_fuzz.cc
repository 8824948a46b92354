// libFuzzer target: the first line of the input is a pattern in Python's re syntax (with the first byte
// choosing the options), the rest is the text. Bad patterns must be refused with InvalidArgument, runaway
// matches stopped with LimitExceeded, and nothing may crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/error.h"
#include "engine/text/regex.h"

using namespace pelmora::engine;
using namespace pelmora::engine::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const RegexOptions options{(data[0] & 1) != 0, (data[0] & 2) != 0};
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t newline = rest.find('\n');
  const std::string_view pattern = rest.substr(0, newline);
  const std::string_view text = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  try {
    const Regex regex(pattern, options);
    (void)regex.search(text);
    (void)regex.fullmatch(text);
    (void)regex.finditer(text);
    (void)regex.sub(text, "<\\g<0>>");
    if (regex.group_count() == 0) (void)regex.split(text);
  } catch (const InvalidArgument&) {
  } catch (const LimitExceeded&) {
  }
  return 0;
}
