// Matching runs over document order with one pass: a node's match state is a bit mask (bit g: the
// selector's compounds up to g match with the node as the rightmost), and its ancestors' masks are OR-ed
// into a second mask, so a descendant combinator costs one bit test instead of a walk up the tree.
#include "engine/html/selector.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/html/tree.h"

namespace pelmora::engine::html {

using detail::kNone;

namespace {

constexpr std::size_t kMaxCompounds = 64;

class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : text_(text) {}

  void parse(std::vector<Selector::Compound>& compounds, std::vector<std::uint32_t>& lengths) {
    while (true) {
      skip_space();
      std::uint32_t length = 0;
      bool child = false;
      while (true) {
        compounds.push_back(compound(child));
        ++length;
        bool space = skip_space();
        if (at_end() || peek() == ',') break;
        child = peek() == '>';
        if (child) {
          ++pos_;
          skip_space();
        } else if (!space) {
          fail();
        }
      }
      lengths.push_back(length);
      if (at_end()) break;
      ++pos_;  // ','
    }
    if (compounds.size() > kMaxCompounds) throw InvalidArgument("CSS selector too long");
  }

 private:
  Selector::Compound compound(bool child) {
    Selector::Compound compound;
    compound.child_of_previous = child;
    bool any = false;
    if (!at_end() && starts_identifier()) {
      compound.type = ascii_lower(identifier());
      any = true;
    }
    while (!at_end()) {
      char c = peek();
      if (c == '#') {
        ++pos_;
        compound.ids.push_back(identifier());
      } else if (c == '.') {
        ++pos_;
        compound.classes.push_back(identifier());
      } else if (c == '[') {
        ++pos_;
        compound.attributes.push_back(attribute());
      } else {
        break;
      }
      any = true;
    }
    if (!any) fail();
    return compound;
  }

  Selector::Attribute attribute() {
    Selector::Attribute attribute;
    skip_space();
    attribute.name = ascii_lower(identifier());
    skip_space();
    if (!at_end() && peek() == '=') {
      ++pos_;
      skip_space();
      attribute.has_value = true;
      attribute.value = !at_end() && (peek() == '"' || peek() == '\'') ? quoted() : identifier();
      skip_space();
    }
    if (at_end() || peek() != ']') fail();
    ++pos_;
    return attribute;
  }

  std::string quoted() {
    char quote = text_[pos_++];
    std::string out;
    while (!at_end() && peek() != quote) {
      if (peek() == '\\' && pos_ + 1 < text_.size()) ++pos_;
      out.push_back(text_[pos_++]);
    }
    if (at_end()) fail();
    ++pos_;
    return out;
  }

  bool starts_identifier() const {
    char c = peek();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
  }

  std::string identifier() {
    std::string out;
    while (!at_end()) {
      char c = peek();
      bool name_char = starts_identifier() || (c >= '0' && c <= '9');
      if (!name_char) break;
      if (c == '\\') {
        if (pos_ + 1 >= text_.size()) fail();
        ++pos_;
      }
      out.push_back(text_[pos_++]);
    }
    if (out.empty()) fail();
    return out;
  }

  static std::string ascii_lower(std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
  }

  bool skip_space() {
    std::size_t start = pos_;
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r' || peek() == '\f'))
      ++pos_;
    return pos_ > start;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  [[noreturn]] void fail() const {
    throw InvalidArgument("unsupported CSS selector: " + std::string(text_));
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The selector's names resolved against one document: ids of its interned names.
struct Resolved {
  struct Compound {
    std::uint32_t type = kNone;
    bool impossible = false;  // names something the document never uses
    const Selector::Compound* source = nullptr;
    std::vector<std::uint32_t> attribute_names;
  };
  std::vector<Compound> compounds;
  std::uint32_t id_name = kNone, class_name = kNone;
  std::uint64_t first_bits = 0;  // compounds that start a complex selector
  std::uint64_t last_bits = 0;   // compounds that end one
};

bool attribute_equals(const detail::Tree& tree, const detail::AttributeRecord& attribute, std::string_view wanted) {
  // As a regular expression ^value$ matches: the value itself, or the value and one final line feed.
  auto same = [&](std::string_view value) {
    return value == wanted || (value.size() == wanted.size() + 1 && value.back() == '\n' && value.starts_with(wanted));
  };
  if (!attribute.is_list) return same(tree.view(attribute.value));
  std::string joined;
  for (std::uint32_t k = 0; k < attribute.token_count; ++k) {
    if (k > 0) joined.push_back(' ');
    joined += tree.view(tree.tokens[attribute.first_token + k]);
  }
  return same(joined);
}

class Matcher {
 public:
  Matcher(const detail::Tree& tree, const std::vector<Selector::Compound>& compounds,
          const std::vector<std::uint32_t>& lengths)
      : tree_(tree) {
    resolved_.id_name = tree.find_name("id");
    resolved_.class_name = tree.find_name("class");
    std::size_t g = 0;
    for (std::uint32_t length : lengths) {
      resolved_.first_bits |= std::uint64_t{1} << g;
      resolved_.last_bits |= std::uint64_t{1} << (g + length - 1);
      g += length;
    }
    for (const Selector::Compound& compound : compounds) {
      Resolved::Compound r;
      r.source = &compound;
      if (!compound.type.empty()) {
        r.type = tree.find_name(compound.type);
        r.impossible |= r.type == kNone;
      }
      if (!compound.ids.empty()) r.impossible |= resolved_.id_name == kNone;
      if (!compound.classes.empty()) r.impossible |= resolved_.class_name == kNone;
      for (const Selector::Attribute& attribute : compound.attributes) {
        r.attribute_names.push_back(tree.find_name(attribute.name));
        r.impossible |= r.attribute_names.back() == kNone;
      }
      resolved_.compounds.push_back(std::move(r));
    }
  }

  struct Masks {
    std::uint64_t matched = 0;    // bit g: compounds up to g match ending at this node
    std::uint64_t ancestors = 0;  // OR of matched over the proper ancestors
  };

  Masks child_masks(const Masks& parent, std::uint32_t index) const {
    Masks masks;
    masks.ancestors = parent.ancestors | parent.matched;
    const detail::NodeRecord& node = tree_.nodes[index];
    if (node.kind != NodeKind::Element) return masks;
    for (std::size_t g = 0; g < resolved_.compounds.size(); ++g) {
      std::uint64_t bit = std::uint64_t{1} << g;
      if (!(resolved_.first_bits & bit)) {
        const std::uint64_t& before = resolved_.compounds[g].source->child_of_previous ? parent.matched : masks.ancestors;
        if (!(before & (bit >> 1))) continue;
      }
      if (compound_matches(resolved_.compounds[g], node)) masks.matched |= bit;
    }
    return masks;
  }

  bool is_match(const Masks& masks) const { return (masks.matched & resolved_.last_bits) != 0; }

  // Masks of a node's ancestors, the document first, and of the node itself last.
  std::vector<Masks> chain_to(std::uint32_t index, std::vector<std::uint32_t>& chain) const {
    chain.clear();
    for (std::uint32_t at = index; at != kNone; at = tree_.nodes[at].parent) chain.push_back(at);
    std::reverse(chain.begin(), chain.end());
    std::vector<Masks> masks(chain.size());
    for (std::size_t k = 1; k < chain.size(); ++k) masks[k] = child_masks(masks[k - 1], chain[k]);
    return masks;
  }

 private:
  bool compound_matches(const Resolved::Compound& compound, const detail::NodeRecord& node) const {
    if (compound.impossible) return false;
    if (compound.type != kNone && node.name != compound.type) return false;
    const Selector::Compound& source = *compound.source;
    for (const std::string& id : source.ids) {
      const detail::AttributeRecord* attribute = find(node, resolved_.id_name);
      if (!attribute || tree_.view(attribute->value) != id) return false;
    }
    if (!source.classes.empty()) {
      const detail::AttributeRecord* attribute = find(node, resolved_.class_name);
      if (!attribute) return false;
      for (const std::string& wanted : source.classes) {
        bool found = false;
        for (std::uint32_t k = 0; k < attribute->token_count && !found; ++k)
          found = tree_.view(tree_.tokens[attribute->first_token + k]) == wanted;
        if (!found) return false;
      }
    }
    for (std::size_t k = 0; k < source.attributes.size(); ++k) {
      const detail::AttributeRecord* attribute = find(node, compound.attribute_names[k]);
      if (!attribute) return false;
      if (source.attributes[k].has_value && !attribute_equals(tree_, *attribute, source.attributes[k].value))
        return false;
    }
    return true;
  }

  const detail::AttributeRecord* find(const detail::NodeRecord& node, std::uint32_t name) const {
    for (std::uint32_t k = 0; k < node.attribute_count; ++k) {
      const detail::AttributeRecord& attribute = tree_.attributes[node.first_attribute + k];
      if (attribute.name == name) return &attribute;
    }
    return nullptr;
  }

  const detail::Tree& tree_;
  Resolved resolved_;
};

}  // namespace

Selector::Selector(std::string_view text) { SelectorParser(text).parse(compounds_, lengths_); }

template <typename Visit>
void Selector::walk(Node scope, Visit&& visit) const {
  if (scope.is_null()) return;
  const detail::Tree& tree = *scope.tree_;
  Matcher matcher(tree, compounds_, lengths_);
  std::vector<std::uint32_t> chain;
  std::vector<Matcher::Masks> chain_masks = matcher.chain_to(scope.index_, chain);
  std::uint32_t begin = scope.index_, end = tree.nodes[begin].end;
  std::vector<Matcher::Masks> masks(end - begin);
  masks[0] = chain_masks.back();
  for (std::uint32_t index = begin + 1; index < end; ++index) {
    const Matcher::Masks& parent = masks[tree.nodes[index].parent - begin];
    masks[index - begin] = matcher.child_masks(parent, index);
    if (matcher.is_match(masks[index - begin]) && !visit(Node(&tree, index))) return;
  }
}

std::vector<Node> Selector::select(Node scope) const {
  std::vector<Node> found;
  walk(scope, [&](Node node) {
    found.push_back(node);
    return true;
  });
  return found;
}

Node Selector::select_one(Node scope) const {
  Node found;
  walk(scope, [&](Node node) {
    found = node;
    return false;
  });
  return found;
}

bool Selector::matches(Node element) const {
  if (!element.is_element()) return false;
  Matcher matcher(*element.tree_, compounds_, lengths_);
  std::vector<std::uint32_t> chain;
  return matcher.is_match(matcher.chain_to(element.index_, chain).back());
}

Node Selector::find_parent(Node node) const {
  if (node.is_null()) return {};
  Matcher matcher(*node.tree_, compounds_, lengths_);
  std::vector<std::uint32_t> chain;
  std::vector<Matcher::Masks> masks = matcher.chain_to(node.index_, chain);
  for (std::size_t k = chain.size() - 1; k-- > 0;)
    if (matcher.is_match(masks[k])) return Node(node.tree_, chain[k]);
  return {};
}

Node Selector::find_next_sibling(Node node) const {
  Node parent = node.parent();
  if (parent.is_null()) return {};
  Matcher matcher(*node.tree_, compounds_, lengths_);
  std::vector<std::uint32_t> chain;
  Matcher::Masks parent_masks = matcher.chain_to(parent.index_, chain).back();
  for (Node sibling = node.next_sibling(); sibling; sibling = sibling.next_sibling())
    if (matcher.is_match(matcher.child_masks(parent_masks, sibling.index_))) return sibling;
  return {};
}

}  // namespace pelmora::engine::html
