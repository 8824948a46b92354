// libFuzzer target: the input is a title or link label as the content site sends it. Every rule must give
// a result (or stop a runaway match with LimitExceeded), never crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/error.h"
#include "engine/text/rules.h"

using namespace pelmora::engine;
using namespace pelmora::engine::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)normalized(text);
    (void)language_label(text);
    (void)content_name(text);
    (void)is_option_label(text);
  } catch (const LimitExceeded&) {
  }
  return 0;
}
