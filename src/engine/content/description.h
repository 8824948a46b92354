// The token walk of a title page's description element: its subtree flattened, in document order, into
// the tokens from which the description parser builds its rows and entries.
//   Text     a string of the page (comments give nothing)
//   Link     an "a" element: the caller resolves its address and keeps it or drops it; nothing inside a
//            link is walked
//   Heading  h1 to h6, an element with role="heading", or a span styled with an x-large or xx-large font;
//            its token comes before its own content
//   Break    before and after a block element, and for a br
// Elements of the skip set give nothing at all. The walk keeps its place in the tree instead of recursing,
// so a page of any depth walks in constant stack.
//
// A caller that walks each child of an element itself (a parser whose walk was replaced) asks for
// Children tokens: the walk then hands over every element's children in one token instead of walking
// them, and goes on after them at the next call.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/html/document.h"

namespace pelmora::engine::content {

// The parser's own sets: elements that bound a row, and elements whose subtree gives nothing.
extern const std::span<const std::string_view> kBlockNames;
extern const std::span<const std::string_view> kSkipNames;

bool is_block_name(std::string_view name);
bool is_skip_name(std::string_view name);
bool is_heading(html::Node element);

// The text a link is labelled by, before cleaning: its title when that is not empty, else its text
// joined by blanks and stripped.
std::string link_label(html::Node link);
// The text of a heading, before cleaning: joined by blanks and stripped.
std::string heading_text(html::Node heading);

struct DescriptionToken {
  enum class Kind { Text, Link, Heading, Break, Children };
  Kind kind;
  html::Node node;  // the string, link, heading or element whose children are handed over; null for Break
};

class DescriptionWalk {
 public:
  // Tests of a name against the block and the skip set; an empty one is the parser's own set. A test
  // may throw: the walk has then moved past the node it was testing.
  struct Names {
    std::function<bool(std::string_view)> is_block;
    std::function<bool(std::string_view)> is_skipped;
  };

  DescriptionWalk() = default;  // a walk that gives nothing
  // Walks root (a document, an element or a string) and its subtree; root's document must outlive the walk.
  explicit DescriptionWalk(html::Node root, Names names = {}, bool hand_over_children = false);

  // The next token, or nothing at the end of the walk.
  std::optional<DescriptionToken> next();

 private:
  enum class Step { Enter, Heading, Children, HandOver, Exit, Next, Done };
  bool is_block(std::string_view name) const;
  bool is_skipped(std::string_view name) const;

  Names names_;
  html::Node root_, at_;
  Step step_ = Step::Done;
  bool hand_over_children_ = false;
};

}  // namespace pelmora::engine::content
