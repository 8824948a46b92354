// Matching runs over document order with one pass: a node's match state is a bit mask (bit g: the
// selector's compounds up to g match with the node as the rightmost), and its ancestors' masks are OR-ed
// into a second mask, so a descendant combinator costs one bit test instead of a walk up the tree.
#include "engine/html/selector.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/html/tree.h"
#include "engine/text/utf8.h"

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
      // In HTML documents the type attribute's value matches without letter case.
      if (attribute.name == "type") attribute.any_case = any_case_pattern(attribute.value);
    }
    if (at_end() || peek() != ']') fail();
    ++pos_;
    return attribute;
  }

  // ^value$ ignoring case, as a regular expression of the text engine compares letters; none for a value
  // that holds a surrogate (from an escape), which no such pattern can carry and only itself matches.
  static std::optional<text::Regex> any_case_pattern(std::string_view value) {
    if (!text::is_valid_utf8(value)) return std::nullopt;
    std::string pattern = "^";
    for (char c : value) {
      auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        pattern.push_back(c);
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        pattern += {'\\', 'x', kHex[byte >> 4], kHex[byte & 15]};
      }
    }
    pattern += "$";
    return text::Regex(pattern, {.ignore_case = true});
  }

  // A quoted string: escapes decoded, an escaped line break removed, an unescaped one refused.
  std::string quoted() {
    char quote = text_[pos_++];
    std::string out;
    while (true) {
      if (at_end()) fail();
      char c = peek();
      if (c == quote) break;
      if (c == '\r' || c == '\n' || c == '\f') fail();
      if (c != '\\') {
        out.push_back(c);
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) fail();
      if (skip_line_break()) continue;
      take_escaped(out);
    }
    ++pos_;
    return out;
  }

  // An identifier, escapes decoded: -?(start|escape)+ or --, then (name|escape)*. Start characters are the
  // ASCII letters, "_" and every code point from U+00A0; name characters add the digits and "-".
  std::string identifier() {
    std::string out;
    if (!at_end() && peek() == '-') {
      out.push_back('-');
      ++pos_;
    }
    if (!out.empty() && !at_end() && peek() == '-') {
      out.push_back('-');
      ++pos_;
    } else if (!take_name_character(out, true)) {
      fail();
    }
    while (take_name_character(out, false)) {
    }
    return out;
  }

  bool take_name_character(std::string& out, bool start) {
    if (at_end()) return false;
    char c = peek();
    if (c == '\\') {
      std::size_t rest = text_.size() - pos_;
      // A backslash that ends the text (or stands before its final line feed) reads U+FFFD.
      if (rest == 1 || (rest == 2 && text_[pos_ + 1] == '\n')) {
        ++pos_;
        text::append_utf8(out, text::kReplacementCharacter);
        return true;
      }
      char next = text_[pos_ + 1];
      if (next == '\r' || next == '\n' || next == '\f') return false;
      ++pos_;
      take_escaped(out);
      return true;
    }
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      if (!letter && (start || !((c >= '0' && c <= '9') || c == '-'))) return false;
      out.push_back(c);
      ++pos_;
      return true;
    }
    std::size_t end = pos_;
    if (text::decode_utf8(text_, end) < 0xA0) return false;
    out.append(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }

  // What follows a backslash (not at the end, not a line break): up to six hexadecimal digits and one
  // optional blank, giving that code point (0 gives U+FFFD), or any other character as itself.
  void take_escaped(std::string& out) {
    std::size_t digits = 0;
    char32_t value = 0;
    while (digits < 6 && pos_ < text_.size() && is_hex(text_[pos_])) {
      char h = text_[pos_++];
      value = value * 16 + static_cast<char32_t>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
      ++digits;
    }
    if (digits == 0) {
      std::size_t end = pos_;
      text::decode_utf8(text_, end);
      out.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      return;
    }
    if (value > 0x10FFFF) throw InvalidArgument("CSS escape beyond the Unicode range: " + std::string(text_));
    text::append_utf8(out, value == 0 ? text::kReplacementCharacter : value);
    if (!skip_line_break() && !at_end() && (peek() == ' ' || peek() == '\t')) ++pos_;
  }

  // One line break (CR LF counts as one); whether there was one.
  bool skip_line_break() {
    if (at_end()) return false;
    char c = peek();
    if (c == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') {
      pos_ += 2;
      return true;
    }
    if (c == '\r' || c == '\n' || c == '\f') {
      ++pos_;
      return true;
    }
    return false;
  }

  static bool is_hex(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

  bool starts_identifier() const {
    char c = peek();
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '\\' ||
           static_cast<unsigned char>(c) >= 0x80;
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

bool attribute_equals(const detail::Tree& tree, const detail::AttributeRecord& attribute,
                      const Selector::Attribute& wanted) {
  // As a regular expression ^value$ matches: the value itself, or the value and one final line feed.
  auto same = [&](std::string_view value) {
    if (wanted.any_case) return wanted.any_case->match(value).has_value();
    return value == wanted.value ||
           (value.size() == wanted.value.size() + 1 && value.back() == '\n' && value.starts_with(wanted.value));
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
      if (source.attributes[k].has_value && !attribute_equals(tree_, *attribute, source.attributes[k]))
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
