// libFuzzer target for selector texts: any text either compiles or is refused with InvalidArgument, and a
// compiled selector selects, matches and finds parents and siblings in a page.
//   up to the first NUL   the selector text
//   the rest              the page
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/error.h"
#include "engine/html/document.h"
#include "engine/html/selector.h"

namespace html = pelmora::engine::html;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t split = input.find('\0');
  std::string_view text = input.substr(0, split);
  std::string_view page = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  std::size_t total = 0;
  try {
    html::Selector selector(text);
    html::Document document = html::Document::parse_text(page);
    for (html::Node node : selector.select(document.root())) {
      total += node.index() + selector.matches(node);
      total += selector.find_parent(node).index() + selector.find_next_sibling(node).index();
    }
  } catch (const pelmora::engine::InvalidArgument&) {
  }
  return total == 0xFFFFFFFF ? 1 : 0;
}
