// Prints a canonical dump of a parsed page for the differential tests: the tree, the texts of every
// element and the matches of the selectors given after the file name. test_differential.py prints the
// same dump from the reference parser and compares the two line by line.
//
//   html_dump [--text] FILE [SELECTOR ...]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/html/document.h"
#include "engine/html/selector.h"
#include "engine/text/utf8.h"

namespace html = pelmora::engine::html;

namespace {

// JSON text with every non-ASCII character escaped, as Python's json.dumps writes it.
std::string json(std::string_view text) {
  std::string out = "\"";
  char buffer[16];
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = pelmora::engine::text::decode_utf8(text, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20 || (c >= 0x80 && c < 0x10000)) {
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else if (c >= 0x10000) {
          char32_t v = c - 0x10000;
          std::snprintf(buffer, sizeof buffer, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                        static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

const char* type_name(html::StringType type) {
  static const char* names[] = {"Text",   "CData",      "Comment",  "Doctype",  "Declaration",    "ProcessingInstruction",
                                "Script", "Stylesheet", "Template", "RubyText", "RubyParenthesis"};
  return names[static_cast<int>(type)];
}

std::string index_list(const std::vector<html::Node>& nodes) {
  std::string out = "[";
  for (std::size_t k = 0; k < nodes.size(); ++k) out += (k ? "," : "") + std::to_string(nodes[k].index());
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  bool as_text = arg < argc && std::string(argv[arg]) == "--text";
  if (as_text) ++arg;
  if (arg >= argc) {
    std::cerr << "usage: html_dump [--text] FILE [SELECTOR ...]\n";
    return 2;
  }
  std::ifstream file(argv[arg++], std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::string input = content.str();
  html::Document document = as_text ? html::Document::parse_text(input) : html::Document::parse_bytes(input);
  html::Node root = document.root();
  std::vector<int> depth(document.node_count(), 0);
  std::vector<html::Node> elements{root};
  std::string out;
  for (html::Node node : root.descendants()) {
    depth[node.index()] = depth[node.parent().index()] + 1;
    out += "N " + std::to_string(depth[node.index()]) + " ";
    if (node.is_element()) {
      elements.push_back(node);
      out += "E " + json(node.name()) + " [";
      for (std::size_t k = 0; k < node.attribute_count(); ++k) {
        html::Attribute attribute = node.attribute(k);
        out += (k ? ",[" : "[") + json(attribute.name()) + ",";
        if (attribute.is_list()) {
          out += "[";
          std::vector<std::string_view> tokens = attribute.tokens();
          for (std::size_t t = 0; t < tokens.size(); ++t) out += (t ? "," : "") + json(tokens[t]);
          out += "]";
        } else {
          out += json(attribute.value());
        }
        out += "]";
      }
      out += "]\n";
    } else {
      out += std::string("S ") + type_name(node.string_type()) + " " + json(node.string()) + "\n";
    }
  }
  for (html::Node element : elements)
    out += "T " + std::to_string(element.index()) + " " + json(element.get_text()) + " " +
           json(element.get_text(" ", true)) + " " + json(element.get_text("|")) + "\n";
  for (int k = 0; arg < argc; ++arg, ++k) {
    html::Selector selector(argv[arg]);
    std::string prefix = std::to_string(k) + " ";
    for (std::size_t e = 0; e < elements.size(); ++e) {
      html::Node element = elements[e];
      if (e % 5 == 0) out += "Q " + prefix + std::to_string(element.index()) + " " + index_list(selector.select(element)) + "\n";
      if (e == 0) continue;
      html::Node parent = selector.find_parent(element);
      html::Node sibling = selector.find_next_sibling(element);
      out += "P " + prefix + std::to_string(element.index()) + " " +
             (parent ? std::to_string(parent.index()) : "-") + " " +
             (sibling ? std::to_string(sibling.index()) : "-") + " " + (selector.matches(element) ? "1" : "0") + "\n";
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
