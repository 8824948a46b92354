// libFuzzer target: the counter's reply and the use tests on arbitrary bytes must never crash, and count
// digits found in a reply hold no comma.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "engine/presence/counter.h"
#include "engine/text/utf8.h"

using namespace pelmora::engine::presence;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string_view first = input.substr(0, split);
  const std::string_view second = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  if (pelmora::engine::text::is_valid_utf8(input)) {
    try {
      if (auto digits = reply_digits(input, "pelmora001"); digits && digits->find(',') != std::string::npos)
        std::abort();
    } catch (const pelmora::engine::Error&) {
      // a match limit reached: the ping fails
    }
  }
  (void)valid_counter_id(first);
  (void)is_browsing(first, second);
  (void)plays_expected(first, second);
  return 0;
}
