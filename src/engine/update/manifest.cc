#include "engine/update/manifest.h"

#include <pugixml.hpp>

#include <string_view>
#include <unordered_set>

#include "engine/update/errors.h"

namespace pelmora::engine::update {

namespace {

std::string text_of(const Element* element) { return element ? element->text : std::string(); }

const Element* first_child(const Element& element, std::string_view name) {
  for (const Element& child : element.children)
    if (child.name == name) return &child;
  return nullptr;
}

int line_of(std::string_view bytes, std::ptrdiff_t offset) {
  int line = 1;
  for (std::ptrdiff_t i = 0; i < offset && i < static_cast<std::ptrdiff_t>(bytes.size()); ++i)
    if (bytes[static_cast<std::size_t>(i)] == '\n') ++line;
  return line;
}

}  // namespace

std::optional<std::string> Element::attribute(std::string_view key) const {
  for (const auto& [name, value] : attributes)
    if (name == key) return value;
  return std::nullopt;
}

Element parse_document(std::string_view bytes) {
  pugi::xml_document document;
  // No entity of a document type is expanded; character references and the five named ones are.
  unsigned options = pugi::parse_default | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result result = document.load_buffer(bytes.data(), bytes.size(), options, pugi::encoding_auto);
  if (!result) throw XmlError(result.description(), line_of(bytes, result.offset));
  pugi::xml_node root = document.document_element();
  if (!root) throw XmlError("no element found", line_of(bytes, static_cast<std::ptrdiff_t>(bytes.size())));
  int elements = 0;
  for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_element) ++elements;
  if (elements != 1) throw XmlError("junk after document element", 0);

  Element top;
  std::vector<std::pair<pugi::xml_node, Element*>> pending{{root, &top}};
  while (!pending.empty()) {
    auto [node, element] = pending.back();
    pending.pop_back();
    element->name = node.name();
    // A set of the names seen keeps the duplicate check linear in an element's attributes.
    std::unordered_set<std::string_view> names;
    for (pugi::xml_attribute attribute : node.attributes()) {
      if (!names.insert(attribute.name()).second) throw XmlError("duplicate attribute", 0);
      element->attributes.emplace_back(attribute.name(), attribute.value());
    }
    bool before_child = true;
    for (pugi::xml_node child : node.children()) {
      if (child.type() == pugi::node_element) {
        before_child = false;
        element->children.emplace_back();
      } else if (before_child && (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)) {
        element->text += child.value();
      }
    }
    // Children are filled once the vector no longer grows, so the pointers stay valid.
    std::size_t index = 0;
    for (pugi::xml_node child : node.children())
      if (child.type() == pugi::node_element) pending.emplace_back(child, &element->children[index++]);
  }
  return top;
}

std::optional<Repository> repository_of(const Element& manifest) {
  for (const Element& extension : manifest.children) {
    if (extension.name != "extension" || extension.attribute("point") != "xbmc.addon.repository") continue;
    if (const Element* dir = first_child(extension, "dir"))
      return Repository{text_of(first_child(*dir, "info")), text_of(first_child(*dir, "datadir"))};
  }
  return std::nullopt;
}

const Element* index_entry(const Element& index, std::string_view id) {
  for (const Element& entry : index.children)
    if (entry.name == "addon" && entry.attribute("id") == id) return &entry;
  return nullptr;
}

bool readable_manifest(std::string_view bytes) {
  try {
    return parse_document(bytes).attribute("id").has_value();
  } catch (const Error&) {
    return false;
  }
}

}  // namespace pelmora::engine::update
