// Storage of a parsed document, shared by the parser, the node handles and the selector matcher.
// Every node, attribute and text lives in a few flat vectors; nothing is allocated per node.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/html/document.h"

namespace pelmora::engine::html::detail {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct Span {
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

struct NodeRecord {
  std::uint32_t parent = kNone;
  std::uint32_t first_child = kNone;
  std::uint32_t last_child = kNone;
  std::uint32_t next_sibling = kNone;
  std::uint32_t previous_sibling = kNone;
  std::uint32_t end = 0;          // one past the last descendant: the subtree is [index, end)
  std::uint32_t name = 0;         // interned name of an element
  std::uint32_t first_attribute = 0;
  std::uint32_t attribute_count = 0;
  Span text;                      // content of a string node
  NodeKind kind = NodeKind::Element;
  StringType string_type = StringType::Text;
};

struct AttributeRecord {
  std::uint32_t name = 0;  // interned
  Span value;
  std::uint32_t first_token = 0;
  std::uint32_t token_count = 0;
  bool is_list = false;
};

// Facts about an interned name that the parser and the text walk need.
enum NameFlag : std::uint8_t {
  kVoid = 1,               // closes at once: br, img, meta, ...
  kPreservesSpace = 2,     // pre, textarea: white-space strings kept as they are
  kStringContainer = 4,    // script, style, template, rt, rp: strings get the class in container_type
};

struct NameInfo {
  std::uint8_t flags = 0;
  StringType container_type = StringType::Text;
};

struct Tree {
  std::vector<NodeRecord> nodes;
  std::vector<AttributeRecord> attributes;
  std::vector<Span> tokens;
  std::string text;  // every string, name-free: texts, attribute values

  // Interned names of elements and attributes; the deque keeps the keys' storage in place.
  std::deque<std::string> names;
  std::vector<NameInfo> name_info;
  std::unordered_map<std::string_view, std::uint32_t> name_ids;

  std::string_view view(Span span) const { return std::string_view(text).substr(span.offset, span.length); }
  std::string_view name(std::uint32_t id) const { return names[id]; }
  // The id of a name, or kNone when the document never uses it.
  std::uint32_t find_name(std::string_view name) const {
    auto it = name_ids.find(name);
    return it == name_ids.end() ? kNone : it->second;
  }
  std::uint32_t intern(std::string_view name);
};

}  // namespace pelmora::engine::html::detail
