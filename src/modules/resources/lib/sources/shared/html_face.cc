// Document and element objects over the HTML engine's tree. An element object is a node handle plus a
// strong reference to its document object, which owns the tree: every node object keeps its page alive.
// Node objects are made on each access, so two objects of one element compare equal (and hash alike)
// rather than being the same object.
#include "modules/resources/lib/sources/shared/html_face.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/error.h"
#include "py/args.h"
#include "py/call.h"
#include "py/instance.h"
#include "py/members.h"
#include "py/text.h"
#include "py/type.h"

namespace pelmora::modules::resources::lib::sources::shared::content {

namespace html = engine::html;

namespace {

constexpr std::size_t kMaxCachedSelectors = 256;

struct DocumentValue {
  std::optional<html::Document> document;
};

struct ElementValue {
  py::Ref document;
  html::Node node;
  auto refs() { return std::tie(document); }
};

using DocumentInstance = py::Instance<DocumentValue>;
using ElementInstance = py::Instance<ElementValue>;

// The node a method works on, with its document object and the face that wraps what it returns.
struct Target {
  const HtmlFace& face;
  PyObject* document;
  html::Node node;
};

Target target_of(DocumentInstance& self) {
  return {html_face(self.module), self.object(), self.value.document ? self.value.document->root() : html::Node()};
}
Target target_of(ElementInstance& self) { return {html_face(self.module), self.value.document.get(), self.value.node}; }

// One function serves both types: the adapter finds the target of either kind of instance.
template <class T, py::Ref (*Body)(const Target&, const py::Arguments&)>
py::Ref on(py::Instance<T>& self, const py::Arguments& args) {
  return Body(target_of(self), args);
}
template <class T, py::Ref (*Body)(const Target&)>
py::Ref read(py::Instance<T>& self) {
  return Body(target_of(self));
}

py::Ref attribute_value(const html::Attribute& attribute) {
  if (!attribute.is_list()) return py::text_keeping_surrogates(attribute.value());
  auto tokens = attribute.tokens();
  py::Ref list = py::Ref::check(PyList_New(static_cast<Py_ssize_t>(tokens.size())));
  for (std::size_t k = 0; k < tokens.size(); ++k)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), py::text_keeping_surrogates(tokens[k]).release());
  return list;
}

py::Ref list_of_nodes(const Target& target, const std::vector<html::Node>& nodes) {
  py::Ref list = py::Ref::check(PyList_New(static_cast<Py_ssize_t>(nodes.size())));
  for (std::size_t k = 0; k < nodes.size(); ++k)
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), target.face.wrap(target.document, nodes[k]).release());
  return list;
}

// --- methods ---

const py::Signature select_signature("select", "selector");
py::Ref select(const Target& target, const py::Arguments& args) {
  return list_of_nodes(target, target.face.selector(py::utf8(args[0]))->select(target.node));
}

const py::Signature select_one_signature("select_one", "selector");
py::Ref select_one(const Target& target, const py::Arguments& args) {
  return target.face.wrap(target.document, target.face.selector(py::utf8(args[0]))->select_one(target.node));
}

const py::Signature get_signature("get", "key, default=");
py::Ref get(const Target& target, const py::Arguments& args) {
  auto attribute = target.node.find_attribute(py::utf8(args[0]));
  if (attribute) return attribute_value(*attribute);
  return args.given(1) ? py::Ref::borrow(args[1]) : py::none();
}

const py::Signature get_text_signature("get_text", "separator=, strip=");
py::Ref get_text(const Target& target, const py::Arguments& args) {
  std::string_view separator = args.given(0) ? py::utf8(args[0]) : std::string_view();
  bool strip = args.given(1) && py::truthy(args[1]);
  return py::text_keeping_surrogates(target.node.get_text(separator, strip));
}

// The nearest ancestor with the name (any ancestor when name is None); the document counts as
// "[document]", as Beautiful Soup names it.
const py::Signature find_parent_signature("find_parent", "name=");
py::Ref find_parent(const Target& target, const py::Arguments& args) {
  bool any = !args.given(0) || args[0] == Py_None;
  std::string_view name = any ? std::string_view() : py::utf8(args[0]);
  for (html::Node at = target.node.parent(); at; at = at.parent())
    if (any || at.name() == name) return target.face.wrap(target.document, at);
  return py::none();
}

// --- properties ---

py::Ref name(const Target& target) { return py::text_keeping_surrogates(target.node.name()); }

py::Ref attrs(const Target& target) {
  py::Ref dict = py::new_dict();
  for (std::size_t k = 0; k < target.node.attribute_count(); ++k) {
    html::Attribute attribute = target.node.attribute(k);
    py::Ref key = py::text_keeping_surrogates(attribute.name());
    if (PyDict_SetItem(dict.get(), key.get(), attribute_value(attribute).get()) < 0) py::rethrow();
  }
  return dict;
}

py::Ref parent(const Target& target) { return target.face.wrap(target.document, target.node.parent()); }

// An iterator over a list of the children, as Beautiful Soup's iter(tag.contents).
py::Ref children(const Target& target) {
  std::vector<html::Node> nodes;
  for (html::Node child : target.node.children()) nodes.push_back(child);
  return py::Ref::check(PyObject_GetIter(list_of_nodes(target, nodes).get()));
}

template <class T>
struct Members {
  static inline PyMethodDef methods[] = {
      py::method<T, select_signature, on<T, select>>("select"),
      py::method<T, select_one_signature, on<T, select_one>>("select_one"),
      py::method<T, get_signature, on<T, get>>("get"),
      py::method<T, get_text_signature, on<T, get_text>>("get_text"),
      py::method<T, find_parent_signature, on<T, find_parent>>("find_parent"),
      {},
  };
  static inline PyGetSetDef properties[] = {
      py::property<T, read<T, name>>("name"),
      py::property<T, read<T, attrs>>("attrs"),
      py::property<T, read<T, parent>>("parent"),
      py::property<T, read<T, children>>("children"),
      {},
  };
};

// --- construction ---

html::Document parse_markup(PyObject* markup) {
  if (PyBytes_Check(markup)) {
    return html::Document::parse_bytes(
        std::string_view(PyBytes_AS_STRING(markup), static_cast<std::size_t>(PyBytes_GET_SIZE(markup))));
  }
  if (PyUnicode_Check(markup)) return html::Document::parse_text(py::utf8_keeping_surrogates(markup));
  PyErr_Format(PyExc_TypeError, "markup must be bytes or str, not %s", Py_TYPE(markup)->tp_name);
  py::rethrow();
}

const py::Signature document_signature("_HtmlDocument", "markup");

// _HtmlDocument(markup): the tree is built before the object exists, so a document is never empty and
// never parsed twice (element handles point into its tree).
PyObject* new_document(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return py::guard([&] {
    html::Document document = parse_markup(document_signature.parse(args, kwargs)[0]);
    py::Ref object = py::new_instance<DocumentValue>(reinterpret_cast<PyObject*>(type));
    DocumentInstance::of(object.get()).value.document.emplace(std::move(document));
    return object;
  });
}

PyObject* compare_elements(PyObject* first, PyObject* second, int op) {
  if ((op != Py_EQ && op != Py_NE) || Py_TYPE(first) != Py_TYPE(second)) return py::not_implemented().release();
  bool same = ElementInstance::of(first).value.node == ElementInstance::of(second).value.node;
  return py::boolean(same == (op == Py_EQ)).release();
}

Py_hash_t hash_element(PyObject* self) {
  const ElementValue& value = ElementInstance::of(self).value;
  Py_hash_t hash = static_cast<Py_hash_t>(reinterpret_cast<std::uintptr_t>(value.document.get()) >> 4) * 1000003 +
                   static_cast<Py_hash_t>(value.node.index());
  return hash == -1 ? -2 : hash;
}

py::Ref string_type(PyObject* module, const char* name, PyObject* base) {
  PyType_Slot slots[] = {{0, nullptr}};
  PyType_Spec spec{name, 0, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
  py::Ref bases = py::Ref::check(PyTuple_Pack(1, base));
  return py::Ref::check(PyType_FromModuleAndSpec(module, &spec, bases.get()));
}

}  // namespace

void HtmlFace::create(const py::ModuleObject& module) {
  document_type_ = module.add_type("_HtmlDocument",
                                   py::TypeSpec<DocumentValue>("resources.lib.sources.shared.content._HtmlDocument")
                                       .slot(Py_tp_new, reinterpret_cast<void*>(&new_document))
                                       .methods(Members<DocumentValue>::methods)
                                       .properties(Members<DocumentValue>::properties)
                                       .final());
  element_type_ = module.add_type("_HtmlElement",
                                  py::TypeSpec<ElementValue>("resources.lib.sources.shared.content._HtmlElement")
                                      .slot(Py_tp_new, reinterpret_cast<void*>(&py::refuse_new))
                                      .slot(Py_tp_richcompare, reinterpret_cast<void*>(&compare_elements))
                                      .slot(Py_tp_hash, reinterpret_cast<void*>(&hash_element))
                                      .methods(Members<ElementValue>::methods)
                                      .properties(Members<ElementValue>::properties)
                                      .final());
  string_type_ = string_type(module.module, "resources.lib.sources.shared.content._HtmlString",
                             reinterpret_cast<PyObject*>(&PyUnicode_Type));
  module.add("_HtmlString", string_type_);
  comment_type_ = string_type(module.module, "resources.lib.sources.shared.content._HtmlComment", string_type_.get());
  module.add("_HtmlComment", comment_type_);
}

py::Ref HtmlFace::parse(PyObject* markup) const { return py::call(document_type_.get(), {markup}); }

bool HtmlFace::is_document(PyObject* object) const noexcept {
  return Py_TYPE(object) == reinterpret_cast<PyTypeObject*>(document_type_.get());
}
bool HtmlFace::is_element(PyObject* object) const noexcept {
  return Py_TYPE(object) == reinterpret_cast<PyTypeObject*>(element_type_.get());
}
bool HtmlFace::is_string(PyObject* object) const noexcept {
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(string_type_.get()));
}
bool HtmlFace::is_comment(PyObject* object) const noexcept {
  return PyObject_TypeCheck(object, reinterpret_cast<PyTypeObject*>(comment_type_.get()));
}

html::Node HtmlFace::node(PyObject* object) const noexcept {
  if (is_element(object)) return ElementInstance::of(object).value.node;
  if (is_document(object)) {
    const auto& document = DocumentInstance::of(object).value.document;
    return document ? document->root() : html::Node();
  }
  return {};
}

PyObject* HtmlFace::document_of(PyObject* object) const noexcept {
  if (is_element(object)) return ElementInstance::of(object).value.document.get();
  return is_document(object) ? object : nullptr;
}

py::Ref HtmlFace::wrap(PyObject* document, html::Node node) const {
  if (node.is_null()) return py::none();
  switch (node.kind()) {
    case html::NodeKind::Document:
      return py::Ref::borrow(document);
    case html::NodeKind::String: {
      PyObject* type = node.string_type() == html::StringType::Comment ? comment_type_.get() : string_type_.get();
      return py::call(type, {py::text_keeping_surrogates(node.string()).get()});
    }
    case html::NodeKind::Element:
      break;
  }
  py::Ref object = py::new_instance<ElementValue>(element_type_.get());
  ElementValue& value = ElementInstance::of(object.get()).value;
  value.document = py::Ref::borrow(document);
  value.node = node;
  return object;
}

std::shared_ptr<const html::Selector> HtmlFace::selector(std::string_view text) const {
  std::string key(text);
  auto found = selectors_.find(key);
  if (found != selectors_.end()) return found->second;
  auto compiled = std::make_shared<const html::Selector>(text);
  // A bound for callers that build selector texts: the cache starts again rather than grow.
  if (selectors_.size() >= kMaxCachedSelectors) selectors_.clear();
  selectors_.emplace(std::move(key), compiled);
  return compiled;
}

}  // namespace pelmora::modules::resources::lib::sources::shared::content
