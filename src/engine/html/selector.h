// CSS selectors of the subset the catalogue rules use, compiled once and matched against any document:
//   type  #id  .class  [attr]  [attr="value"] (or 'value', or a bare identifier)
//   compounds of these, the descendant (blank) and child (>) combinators, and groups (comma).
// Names and values are CSS identifiers or strings with their escapes decoded ("\e9 " is é, "#\31" the id
// "1"); an identifier never starts with a digit ("#1" and ".2" are refused), nor with "-" and a digit.
// Names match as in HTML documents (type and attribute names ignore ASCII case), class and id exactly,
// the values of type attributes without letter case; the value of a multi-valued attribute is its tokens
// joined by one blank.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/html/document.h"
#include "engine/text/regex.h"

namespace pelmora::engine::html {

class Selector {
 public:
  // Throws InvalidArgument for text outside the subset or longer than 64 compounds in all.
  explicit Selector(std::string_view text);

  // Elements inside scope (its descendants, never scope itself) that match, in document order, each once.
  // Ancestors that the selector names may lie outside scope.
  std::vector<Node> select(Node scope) const;
  Node select_one(Node scope) const;  // the first of select, or the null node

  bool matches(Node element) const;
  // The nearest proper ancestor element that matches, or the null node.
  Node find_parent(Node node) const;
  // The first following sibling element that matches, or the null node.
  Node find_next_sibling(Node node) const;

  struct Attribute {
    std::string name;
    bool has_value = false;
    std::string value;
    std::optional<text::Regex> any_case;  // set for a value that matches without letter case (type)
  };
  struct Compound {
    std::string type;  // empty: any element
    std::vector<std::string> ids;
    std::vector<std::string> classes;
    std::vector<Attribute> attributes;
    bool child_of_previous = false;  // the combinator before it is ">" (else descendant)
  };

 private:
  template <typename Visit>
  void walk(Node scope, Visit&& visit) const;

  std::vector<Compound> compounds_;      // all complex selectors, left to right, one after the other
  std::vector<std::uint32_t> lengths_;   // compounds per complex selector
};

}  // namespace pelmora::engine::html
