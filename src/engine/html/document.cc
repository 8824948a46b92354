#include "engine/html/document.h"

#include "engine/error.h"
#include "engine/html/parser.h"
#include "engine/html/tree.h"
#include "engine/text/unicode.h"
#include "engine/text/utf8.h"

namespace pelmora::engine::html {

using detail::kNone;

// --- Attribute ---

std::string_view Attribute::name() const { return tree_->name(tree_->attributes[index_].name); }
std::string_view Attribute::value() const { return tree_->view(tree_->attributes[index_].value); }
bool Attribute::is_list() const { return tree_->attributes[index_].is_list; }

std::vector<std::string_view> Attribute::tokens() const {
  const detail::AttributeRecord& record = tree_->attributes[index_];
  std::vector<std::string_view> tokens;
  tokens.reserve(record.token_count);
  for (std::uint32_t k = 0; k < record.token_count; ++k)
    tokens.push_back(tree_->view(tree_->tokens[record.first_token + k]));
  return tokens;
}

// --- Node ---

namespace {
const detail::NodeRecord& record_of(const detail::Tree* tree, std::uint32_t index) { return tree->nodes[index]; }
}  // namespace

NodeKind Node::kind() const { return record_of(tree_, index_).kind; }

std::string_view Node::name() const {
  if (is_null() || kind() == NodeKind::String) return {};
  return tree_->name(record_of(tree_, index_).name);
}

StringType Node::string_type() const {
  return is_string() ? record_of(tree_, index_).string_type : StringType::Text;
}

std::string_view Node::string() const {
  return is_string() ? tree_->view(record_of(tree_, index_).text) : std::string_view();
}

#define PELMORA_HTML_LINK(method, field)                                \
  Node Node::method() const {                                           \
    if (is_null()) return {};                                           \
    std::uint32_t other = record_of(tree_, index_).field;               \
    return other == kNone ? Node() : Node(tree_, other);                \
  }
PELMORA_HTML_LINK(parent, parent)
PELMORA_HTML_LINK(first_child, first_child)
PELMORA_HTML_LINK(next_sibling, next_sibling)
PELMORA_HTML_LINK(previous_sibling, previous_sibling)
#undef PELMORA_HTML_LINK

std::size_t Node::attribute_count() const { return is_null() ? 0 : record_of(tree_, index_).attribute_count; }

Attribute Node::attribute(std::size_t position) const {
  return Attribute(tree_, record_of(tree_, index_).first_attribute + static_cast<std::uint32_t>(position));
}

std::optional<Attribute> Node::find_attribute(std::string_view name) const {
  if (!is_element()) return std::nullopt;
  std::uint32_t id = tree_->find_name(name);
  if (id == kNone) return std::nullopt;
  const detail::NodeRecord& node = record_of(tree_, index_);
  for (std::uint32_t k = 0; k < node.attribute_count; ++k)
    if (tree_->attributes[node.first_attribute + k].name == id) return Attribute(tree_, node.first_attribute + k);
  return std::nullopt;
}

std::optional<std::string_view> Node::get(std::string_view name) const {
  auto attribute = find_attribute(name);
  if (!attribute) return std::nullopt;
  return attribute->value();
}

namespace {

// Which string classes count as the text of a node: an element's own, from its name.
bool counts_as_text(const detail::Tree& tree, const detail::NodeRecord& owner, StringType type) {
  if (owner.kind == NodeKind::String) return type == StringType::Text || type == StringType::CData;
  const detail::NameInfo& info = tree.name_info[owner.name];
  if (info.flags & detail::kStringContainer) return type == info.container_type;
  return type == StringType::Text || type == StringType::CData;
}

}  // namespace

std::string Node::get_text(std::string_view separator, bool strip) const {
  if (is_null()) return {};
  const detail::NodeRecord& owner = record_of(tree_, index_);
  std::string out;
  bool first = true;
  auto take = [&](const detail::NodeRecord& node) {
    if (!counts_as_text(*tree_, owner, node.string_type)) return;
    std::string_view text = tree_->view(node.text);
    if (strip) {
      text = text::strip(text);
      if (text.empty()) return;  // only stripping drops a string: an empty one still takes its separators
    }
    if (!first) out += separator;
    out += text;
    first = false;
  };
  if (owner.kind == NodeKind::String) {
    take(owner);
    return out;
  }
  for (std::uint32_t k = index_ + 1; k < owner.end; ++k) {
    const detail::NodeRecord& node = tree_->nodes[k];
    if (node.kind == NodeKind::String) take(node);
  }
  return out;
}

Node::ChildRange Node::children() const { return ChildRange(first_child()); }

Node::DescendantRange Node::descendants() const {
  if (is_null()) return DescendantRange(nullptr, 0, 0);
  return DescendantRange(tree_, index_ + 1, record_of(tree_, index_).end);
}

// --- Document ---

Document::Document(std::unique_ptr<detail::Tree> tree) : tree_(std::move(tree)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

namespace {
void check_size(std::string_view input) {
  if (input.size() > Document::kMaxInputBytes) throw LimitExceeded("HTML document too large");
}

// The parser reads well-formed UTF-8: valid input as it is, other input repaired into a copy.
std::unique_ptr<detail::Tree> parse_utf8(std::string_view input, text::Surrogates surrogates) {
  if (text::is_valid_utf8(input, surrogates)) return detail::build_tree(input);
  return detail::build_tree(text::to_valid_utf8(input, surrogates));
}
}  // namespace

Document Document::parse_bytes(std::string_view bytes) {
  check_size(bytes);
  // Byte-order marks are dropped as the decoder of the tree builder drops them before reading UTF-8.
  if (bytes.size() >= 4 && (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE"))) {
    bytes.remove_prefix(2);
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    bytes.remove_prefix(3);
  } else if (bytes.starts_with(std::string_view("\x00\x00\xFE\xFF", 4))) {
    bytes.remove_prefix(4);
  }
  return Document(parse_utf8(bytes, text::Surrogates::kRefused));
}

Document Document::parse_text(std::string_view text) {
  check_size(text);
  return Document(parse_utf8(text, text::Surrogates::kAllowed));
}

Node Document::root() const { return Node(tree_.get(), 0); }
std::size_t Document::node_count() const { return tree_->nodes.size(); }

}  // namespace pelmora::engine::html
