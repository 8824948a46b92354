// The XML the update reads: the add-on's manifest (addon.xml) and the repository index, parsed with
// pugixml from memory. Entities of a document type are never expanded.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelmora::engine::update {

// One element as the update hands it on: its name, attributes in document order, the text before its first
// child element, and its child elements.
struct Element {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string text;
  std::vector<Element> children;

  // The attribute's value, or nullopt.
  std::optional<std::string> attribute(std::string_view key) const;
};

// The document element of the XML bytes (encoding as its declaration or byte-order mark says, UTF-8
// otherwise). Throws XmlError for a document that is not well-formed or has no element. Iterative: a deep
// document never overflows the stack.
Element parse_document(std::string_view bytes);

// The repository declaration of a manifest: the first dir child of an extension child of the root whose
// point is "xbmc.addon.repository"; the texts of its first info and datadir children (empty when missing).
struct Repository {
  std::string info;
  std::string datadir;
};
std::optional<Repository> repository_of(const Element& manifest);

// The first addon child of the index's root whose id is the text id.
const Element* index_entry(const Element& index, std::string_view id);

// True when the bytes are a well-formed manifest whose root element carries an id.
bool readable_manifest(std::string_view bytes);

}  // namespace pelmora::engine::update
