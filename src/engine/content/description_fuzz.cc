// libFuzzer target for the description walk without an interpreter: any bytes parse, and the walk of the
// page (from the document or from its first element, with the parser's own name sets or with others,
// walking every element or handing over children as a replaced walk makes it) gives every token's texts.
//   byte 0      bit 0: start at the first element; bit 1: other name sets; bit 2: hand over children
//   the rest    the page
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/content/description.h"

namespace content = pelmora::engine::content;
namespace html = pelmora::engine::html;

namespace {

std::size_t walk(html::Node root, const content::DescriptionWalk::Names& names, bool hand_over) {
  std::size_t total = 0;
  // Handed-over children are walked as a replaced walk walks them: each with a walk of its own.
  std::vector<html::Node> pending{root};
  while (!pending.empty()) {
    html::Node node = pending.back();
    pending.pop_back();
    content::DescriptionWalk tokens(node, names, hand_over);
    while (auto token = tokens.next()) {
      switch (token->kind) {
        case content::DescriptionToken::Kind::Text: total += token->node.string().size(); break;
        case content::DescriptionToken::Kind::Link: total += content::link_label(token->node).size(); break;
        case content::DescriptionToken::Kind::Heading: total += content::heading_text(token->node).size(); break;
        case content::DescriptionToken::Kind::Break: ++total; break;
        case content::DescriptionToken::Kind::Children:
          for (html::Node child : token->node.children()) pending.push_back(child);
          break;
      }
    }
  }
  return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  html::Document document = html::Document::parse_bytes(input);
  html::Node root = document.root();
  if (mode & 1) {
    for (html::Node node : root.descendants())
      if (node.is_element()) {
        root = node;
        break;
      }
  }
  content::DescriptionWalk::Names names;
  if (mode & 2) {
    names.is_block = [](std::string_view name) { return name == "span" || content::is_block_name(name); };
    names.is_skipped = [](std::string_view name) { return name == "a" || name == "[document]"; };
  }
  return walk(root, names, (mode & 4) != 0) == 0xFFFFFFFF ? 1 : 0;
}
