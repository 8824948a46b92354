// libFuzzer target: any bytes parse, and selection, navigation and text extraction work on the result.
//   clang++ -std=c++20 -fsanitize=fuzzer,address,undefined -I src src/engine/html/parse_fuzz.cc <engine sources>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/html/document.h"
#include "engine/html/selector.h"

namespace html = pelmora::engine::html;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  static const html::Selector selectors[] = {
      html::Selector(".caption h3 a[href], h3 a[href]"),
      html::Selector(".pagination a[href], a[rel=\"next\"][href]"),
      html::Selector("div > p, [itemprop=\"description\"], #x .y"),
  };
  html::Document document = html::Document::parse_bytes(input);
  html::Node root = document.root();
  std::size_t total = root.get_text(" ", true).size();
  for (const html::Selector& selector : selectors) {
    for (html::Node node : selector.select(root)) {
      total += node.get_text().size() + node.attribute_count();
      total += selector.find_parent(node).index() + selector.find_next_sibling(node).index();
      for (html::Node child : node.children()) total += child.string().size() + child.name().size();
      if (auto href = node.find_attribute("href")) total += href->tokens().size() + href->value().size();
    }
  }
  return total == 0xFFFFFFFF ? 1 : 0;
}
