// The Python face of the HTML engine: a document type and an element type with a small read API in
// Beautiful Soup's words (select, select_one, get, get_text, name, attrs, parent, find_parent, children),
// and two str subclasses for string nodes: _HtmlString (any string of the page) and its subclass
// _HtmlComment, as Beautiful Soup tells NavigableString from Comment.
//
// The types live in the state of the module resources.lib.sources.shared.content. Another module (the
// catalogue parser) imports that module and reaches the same types through html_face(module), so a page
// parsed there and a description handed to the content parser are one kind of object.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "engine/html/document.h"
#include "engine/html/selector.h"
#include "py/module.h"
#include "py/ref.h"

namespace pelmora::modules::resources::lib::sources::shared::content {

class HtmlFace {
 public:
  // Makes the types for module and adds them as _HtmlDocument, _HtmlElement, _HtmlString, _HtmlComment.
  void create(const py::ModuleObject& module);
  auto refs() { return std::tie(document_type_, element_type_, string_type_, comment_type_); }

  // A new document parsed from bytes (read as UTF-8) or text; TypeError for anything else.
  py::Ref parse(PyObject* markup) const;

  bool is_document(PyObject* object) const noexcept;
  bool is_element(PyObject* object) const noexcept;
  bool is_string(PyObject* object) const noexcept;   // _HtmlString, comments included
  bool is_comment(PyObject* object) const noexcept;

  // The engine node behind a document or element object (the root for a document), or the null node
  // for any other object.
  engine::html::Node node(PyObject* object) const noexcept;
  // The document object that owns a document or element object (borrowed), or null for any other object.
  PyObject* document_of(PyObject* object) const noexcept;
  // The Python object of a node of document (a document object): the document itself for its root, a new
  // element object for an element, a new _HtmlString or _HtmlComment for a string, None for the null node.
  // node must belong to document.
  py::Ref wrap(PyObject* document, engine::html::Node node) const;

  // The compiled selector of text, kept by text (the catalogue uses a fixed set); ValueError for text
  // outside the supported subset.
  std::shared_ptr<const engine::html::Selector> selector(std::string_view text) const;

 private:
  py::Ref document_type_;
  py::Ref element_type_;
  py::Ref string_type_;
  py::Ref comment_type_;
  mutable std::unordered_map<std::string, std::shared_ptr<const engine::html::Selector>> selectors_;
};

// The face held by the content module object; TypeError for any other object.
const HtmlFace& html_face(PyObject* content_module);

}  // namespace pelmora::modules::resources::lib::sources::shared::content
