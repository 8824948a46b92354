// A parsed HTML document with the tree and texts that the catalogue rules were written against: the
// tokens of a lenient, non-HTML5 tokenizer, character references decoded, names lower-cased, no implied
// elements, void elements closed at once, end tags closing the nearest open element of their name.
//
// Nodes live in one vector in document order; a Node is a cheap handle (document pointer and index) that
// stays valid as long as its Document does, even when the Document is moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelmora::engine::html {

namespace detail {
struct Tree;
}

enum class NodeKind : std::uint8_t { Document, Element, String };

// The class of a string node. Text and CData are the plain text of the page; the strings inside script,
// style, template, rt and rp elements have their own class so that an ancestor's text leaves them out.
enum class StringType : std::uint8_t {
  Text,
  CData,
  Comment,
  Doctype,
  Declaration,
  ProcessingInstruction,
  Script,
  Stylesheet,
  Template,
  RubyText,
  RubyParenthesis,
};

class Node;

// One attribute of an element. Multi-valued attributes (class, rel of links, ...) are token lists.
class Attribute {
 public:
  std::string_view name() const;
  std::string_view value() const;  // the decoded value as written (a valueless attribute reads "")
  bool is_list() const;            // read as a list of whitespace-separated tokens
  std::vector<std::string_view> tokens() const;  // empty unless is_list()

 private:
  friend class Node;
  Attribute(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const detail::Tree* tree_;
  std::uint32_t index_;
};

class Node {
 public:
  Node() = default;  // the null node: is_null() is true, every navigation gives the null node again
  bool is_null() const { return tree_ == nullptr; }
  explicit operator bool() const { return tree_ != nullptr; }
  bool operator==(const Node& other) const = default;

  NodeKind kind() const;
  bool is_element() const { return !is_null() && kind() == NodeKind::Element; }
  bool is_string() const { return !is_null() && kind() == NodeKind::String; }
  std::uint32_t index() const { return index_; }  // position in document order; the document is 0

  // Elements: the lower-cased tag name; the document: "[document]"; strings: "".
  std::string_view name() const;
  // Strings: their class and content; other nodes: Text and "".
  StringType string_type() const;
  std::string_view string() const;

  Node parent() const;
  Node first_child() const;
  Node next_sibling() const;
  Node previous_sibling() const;

  // Attributes in the order of first appearance (a repeated attribute keeps the last value).
  std::size_t attribute_count() const;
  Attribute attribute(std::size_t position) const;
  std::optional<Attribute> find_attribute(std::string_view name) const;
  // The value of an attribute as text (token lists as written, decoded), or nullopt when absent.
  std::optional<std::string_view> get(std::string_view name) const;

  // The strings of the subtree that count as this node's text, in document order, joined by separator.
  // With strip, each is stripped of white space (Python's isspace set) and dropped when that leaves it
  // empty; without, every string counts, an empty one too (an empty CDATA section in a pre element).
  // An element counts Text and CData strings; script, style, template, rt and rp count their own class.
  std::string get_text(std::string_view separator = "", bool strip = false) const;

  // Iteration: direct children, and all descendants in document order (the node itself excluded).
  class ChildRange;
  class DescendantRange;
  ChildRange children() const;
  DescendantRange descendants() const;

 private:
  friend class Document;
  friend class Attribute;
  friend class Selector;
  Node(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
  const detail::Tree* tree_ = nullptr;
  std::uint32_t index_ = 0;
};

class Node::ChildRange {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    Node operator*() const { return node_; }
    iterator& operator++() {
      node_ = node_.next_sibling();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    bool operator==(const iterator& other) const = default;

   private:
    friend class ChildRange;
    explicit iterator(Node node) : node_(node) {}
    Node node_;
  };
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(Node()); }

 private:
  friend class Node;
  explicit ChildRange(Node first) : first_(first) {}
  Node first_;
};

class Node::DescendantRange {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    Node operator*() const { return Node(tree_, index_); }
    iterator& operator++() {
      ++index_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++index_;
      return old;
    }
    bool operator==(const iterator& other) const { return index_ == other.index_; }

   private:
    friend class DescendantRange;
    iterator(const detail::Tree* tree, std::uint32_t index) : tree_(tree), index_(index) {}
    const detail::Tree* tree_ = nullptr;
    std::uint32_t index_ = 0;
  };
  iterator begin() const { return iterator(tree_, begin_); }
  iterator end() const { return iterator(tree_, end_); }
  std::size_t size() const { return end_ - begin_; }

 private:
  friend class Node;
  DescendantRange(const detail::Tree* tree, std::uint32_t begin, std::uint32_t end)
      : tree_(tree), begin_(begin), end_(end) {}
  const detail::Tree* tree_;
  std::uint32_t begin_, end_;
};

class Document {
 public:
  // The largest input accepted; a longer one raises LimitExceeded.
  static constexpr std::size_t kMaxInputBytes = std::size_t{256} << 20;

  // Bytes are read as UTF-8: a leading byte-order mark is dropped and each invalid sequence becomes
  // U+FFFD. Text is generalized UTF-8, as a str is written with its lone surrogates: they stay in the
  // tree as the code points they are (its strings and names are then generalized UTF-8 too); other
  // invalid bytes, which no str can hold, become U+FFFD.
  static Document parse_bytes(std::string_view bytes);
  static Document parse_text(std::string_view text);

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node root() const;
  std::size_t node_count() const;

 private:
  explicit Document(std::unique_ptr<detail::Tree> tree);
  std::unique_ptr<detail::Tree> tree_;
};

}  // namespace pelmora::engine::html
