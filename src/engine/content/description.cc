#include "engine/content/description.h"

#include <algorithm>
#include <utility>

#include "engine/text/regex.h"

namespace pelmora::engine::content {

namespace {

constexpr std::string_view kBlockNameList[] = {"p",     "div",   "li",    "tr", "section", "article", "blockquote",
                                               "ul",    "ol",    "table", "thead", "tbody", "tfoot",  "h1",
                                               "h2",    "h3",    "h4",    "h5", "h6"};
constexpr std::string_view kSkipNameList[] = {"script", "style", "noscript", "template", "form", "button"};

bool is_heading_name(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

const text::Regex& large_font() {
  static const text::Regex pattern(R"(font-size\s*:\s*(?:x-large|xx-large))", {.ignore_case = true});
  return pattern;
}

}  // namespace

const std::span<const std::string_view> kBlockNames(kBlockNameList);
const std::span<const std::string_view> kSkipNames(kSkipNameList);

bool is_block_name(std::string_view name) { return contains(kBlockNames, name); }
bool is_skip_name(std::string_view name) { return contains(kSkipNames, name); }

bool is_heading(html::Node element) {
  std::string_view name = element.name();
  if (is_heading_name(name) || element.get("role") == std::optional<std::string_view>("heading")) return true;
  return name == "span" && large_font().search(element.get("style").value_or("")).has_value();
}

std::string link_label(html::Node link) {
  auto title = link.get("title");
  return title && !title->empty() ? std::string(*title) : link.get_text(" ", true);
}

std::string heading_text(html::Node heading) { return heading.get_text(" ", true); }

DescriptionWalk::DescriptionWalk(html::Node root, Names names, bool hand_over_children)
    : names_(std::move(names)), root_(root), at_(root), step_(root ? Step::Enter : Step::Done),
      hand_over_children_(hand_over_children) {}

bool DescriptionWalk::is_block(std::string_view name) const {
  return names_.is_block ? names_.is_block(name) : is_block_name(name);
}
bool DescriptionWalk::is_skipped(std::string_view name) const {
  return names_.is_skipped ? names_.is_skipped(name) : is_skip_name(name);
}

// Each call moves through the tree until one node gives a token: a loop over (node, step), never a
// recursion. The step is moved on before anything that may throw, so a failed test skips its node.
std::optional<DescriptionToken> DescriptionWalk::next() {
  using Kind = DescriptionToken::Kind;
  while (true) {
    switch (step_) {
      case Step::Done:
        return std::nullopt;
      case Step::Enter: {
        html::Node node = at_;
        step_ = Step::Next;
        if (node.is_string()) {
          if (node.string_type() == html::StringType::Comment) continue;
          return DescriptionToken{Kind::Text, node};
        }
        std::string_view name = node.name();
        if (is_skipped(name)) continue;
        if (name == "a" && node.is_element()) return DescriptionToken{Kind::Link, node};
        step_ = Step::Heading;
        if (node.is_element() && (name == "br" || is_block(name))) return DescriptionToken{Kind::Break, {}};
        continue;
      }
      case Step::Heading:
        step_ = hand_over_children_ ? Step::HandOver : Step::Children;
        if (at_.is_element() && is_heading(at_)) return DescriptionToken{Kind::Heading, at_};
        continue;
      case Step::Children:
        if (html::Node child = at_.first_child()) {
          at_ = child;
          step_ = Step::Enter;
        } else {
          step_ = Step::Exit;
        }
        continue;
      case Step::HandOver:
        step_ = Step::Exit;
        return DescriptionToken{Kind::Children, at_};
      case Step::Exit:
        step_ = Step::Next;
        if (at_.is_element() && at_.name() != "br" && is_block(at_.name())) return DescriptionToken{Kind::Break, {}};
        continue;
      case Step::Next:
        if (at_ == root_) {
          step_ = Step::Done;
        } else if (html::Node sibling = at_.next_sibling()) {
          at_ = sibling;
          step_ = Step::Enter;
        } else {
          at_ = at_.parent();
          step_ = Step::Exit;
        }
        continue;
    }
  }
}

}  // namespace pelmora::engine::content
