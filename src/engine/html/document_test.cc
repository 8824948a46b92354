#include "engine/html/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/html/selector.h"

namespace pelmora::engine::html {
namespace {

// A compact picture of a tree: elements as name(children), strings quoted with their class when not Text.
std::string shape(Node node) {
  std::string out;
  std::vector<std::pair<Node, bool>> stack{{node, false}};
  while (!stack.empty()) {
    auto [at, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      out += ")";
      continue;
    }
    if (at.is_string()) {
      if (at.string_type() == StringType::Comment) out += "!";
      if (at.string_type() == StringType::CData) out += "#";
      out += "'" + std::string(at.string()) + "'";
      continue;
    }
    if (at.kind() == NodeKind::Element) out += std::string(at.name()) + "(";
    if (at.kind() == NodeKind::Element) stack.push_back({at, true});
    std::vector<Node> children;
    for (Node child : at.children()) children.push_back(child);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
  }
  return out;
}

std::string parse_shape(std::string_view html) { return shape(Document::parse_text(html).root()); }

TEST(HtmlTree, BuildsTheTreeOfTheLenientBuilder) {
  struct Case {
    const char* html;
    const char* tree;
  };
  const Case cases[] = {
      // No implied elements; p and li are never closed by a sibling.
      {"<p>a<p>b", "p('a'p('b'))"},
      {"<ul><li>a<li>b</ul>c", "ul(li('a'li('b')))'c'"},
      // An end tag closes the nearest open element of its name and what was opened after it.
      {"<div><b>x</div>y", "div(b('x'))'y'"},
      // Stray end tags are ignored, but they still end the text before them.
      {"a</x>b", "'a''b'"},
      // Void elements close at once; <x/> closes x; an end tag of a closed void element is dropped.
      {"<br>a<img src=x></img>b", "br()'a'img()'b'"},
      {"<span/>a", "span()'a'"},
      // A second <br/> after a plain <br> takes its end tag as the first one's: it stays open.
      {"<br>t<br/>m", "br()'t'br('m')"},
      // Raw text in script and style; an unclosed script loses its text.
      {"<script>a<b>c</b></script>", "script('a<b>c</b>')"},
      {"<style>x</STYLE >y", "style('x')'y'"},
      {"<script>never closed", "script()"},
      // Comments, CDATA, doctype and a run of white space that reads as one character.
      {"<!---->a<!--  -->", "!' ''a'!' '"},
      {"<![CDATA[c & d]]>", "#'c & d'"},
      // Processing instructions, and the bogus comments <!...> and </...> that end at the first '>'.
      {"<?xml a?>b", "'xml a?''b'"},
      {"<!x y>a</3 z>b", "!'x y''a'!'3 z''b'"},
      {"<p>  \n  </p><pre>  </pre>", "p('\n')pre('  ')"},
      // Broken markup reads as text.
      {"<a b=\"c>x", "'<a b=\"c>x'"},
      {"x < y <", "'x < y <'"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_shape(c.html), c.tree) << c.html;
}

TEST(HtmlTree, DecodesReferencesInTextAndAttributes) {
  Document document = Document::parse_text(
      "<a href=\"?a=1&copy=2&amp;b\" title='&ampx;'>&amp; &ampx; &foo; &#150; &#x41; &#1114112;</a>");
  Node a = Selector("a").select_one(document.root());
  // Attribute values follow the standard library's unescape, legacy names without ";" included.
  EXPECT_EQ(a.get("href"), "?a=1\u00a9=2&b");
  EXPECT_EQ(a.get("title"), "&x;");
  // Text keeps unknown names as written, drops the ";" after them, and reads 128..159 as windows-1252.
  EXPECT_EQ(a.get_text(), "& &ampx &foo \u2013 A \ufffd");
}

TEST(HtmlTree, ReadsAttributesAsTheBuilderDoes) {
  Document document = Document::parse_text(
      "<A HREF=x Class=' b  c\u00a0d ' rel='next nofollow' data-x b=1 b=2><div rel='a b'></div></A>");
  Node a = document.root().first_child();
  ASSERT_EQ(a.name(), "a");
  ASSERT_EQ(a.attribute_count(), 5u);
  EXPECT_EQ(a.attribute(0).name(), "href");
  EXPECT_EQ(a.get("data-x"), "");                 // valueless
  EXPECT_EQ(a.get("b"), "2");                      // repeated: the last value, in the first place
  EXPECT_EQ(a.attribute(4).name(), "b");
  auto classes = a.find_attribute("class")->tokens();
  EXPECT_EQ(classes, (std::vector<std::string_view>{"b", "c", "d"}));  // split at Python's white space
  EXPECT_EQ(a.find_attribute("rel")->tokens(), (std::vector<std::string_view>{"next", "nofollow"}));
  // rel is a token list on links only.
  EXPECT_FALSE(a.first_child().find_attribute("rel")->is_list());
  EXPECT_FALSE(a.get("missing").has_value());
}

TEST(HtmlTree, LowerCasesNamesAsPython) {
  // Tag and attribute names as str.lower gives them: a sigma at the end of a word is final, İ gives "i̇".
  Document document = Document::parse_text("<A\u03a3 \u03a3\u03a3=1 \u0130=2>x</A\u03a3>y");
  Node element = document.root().first_child();
  EXPECT_EQ(element.name(), "a\u03c2");
  ASSERT_EQ(element.attribute_count(), 2u);
  EXPECT_EQ(element.attribute(0).name(), "\u03c3\u03c2");
  EXPECT_EQ(element.attribute(1).name(), "i\u0307");
  EXPECT_EQ(shape(document.root()), "a\u03c2('x')'y'");  // the end tag closes it
}

TEST(HtmlText, CountsPlainStringsOnly) {
  Document document = Document::parse_text(
      "<div> One <script>s()</script><style>p{}</style><template><i>t</i></template><!--c-->"
      "<![CDATA[cd]]><ruby>k<rt>r</rt></ruby>\u00a0Two\u2003</div>");
  Node div = document.root().first_child();
  EXPECT_EQ(div.get_text(), " One cdk\u00a0Two\u2003");
  EXPECT_EQ(div.get_text(" ", true), "One cd k Two");
  EXPECT_EQ(div.get_text("|", true), "One|cd|k|Two");
  Node script = Selector("script").select_one(document.root());
  EXPECT_EQ(script.get_text(), "s()");  // a script's own text is its content
  EXPECT_EQ(Selector("template").select_one(document.root()).get_text(), "t");
  EXPECT_EQ(Selector("i").select_one(document.root()).get_text(), "");  // its string is template text
}

TEST(HtmlText, KeepsEmptyStringsUnlessStripping) {
  // An empty CDATA section in pre is an empty string (elsewhere it reads as one blank).
  Document document = Document::parse_text("<pre>a<![CDATA[]]>b</pre><p>c<![CDATA[]]>d</p>");
  Node pre = document.root().first_child();
  EXPECT_EQ(pre.get_text("|"), "a||b");
  EXPECT_EQ(pre.get_text("|", true), "a|b");
  EXPECT_EQ(pre.next_sibling().get_text("|"), "c| |d");
}

TEST(HtmlDocument, ReadsBytesAsUtf8) {
  // The byte-order mark goes, invalid bytes become U+FFFD, one per maximal invalid sequence.
  Document document = Document::parse_bytes("\xEF\xBB\xBF<p>caf\xC3\xA9 \xE2\x82 x\xFF</p>");
  EXPECT_EQ(document.root().get_text(), "caf\u00e9 \ufffd x\ufffd");
}

TEST(HtmlDocument, ReadsWhatThePythonScannerRejectsAsText) {
  // Marked sections with an unknown keyword make the scanner give up; they read as text up to ">".
  EXPECT_EQ(parse_shape("<![foo]>x<b>y</b>"), "'<![foo]>x'b('y')");
  EXPECT_EQ(parse_shape("a<![ x"), "'a<![ x'");
}

TEST(HtmlDocument, SurvivesAMillionNestedElements) {
  const int depth = 1000000;
  std::string html;
  html.reserve(depth * 18);
  for (int k = 0; k < depth; ++k) html += "<div class=x>";
  html += "deep";
  Document document = Document::parse_text(html);
  EXPECT_EQ(document.node_count(), static_cast<std::size_t>(depth) + 2);
  Node root = document.root();
  EXPECT_EQ(root.get_text(), "deep");
  EXPECT_EQ(Selector(".x > .x .x").select(root).size(), static_cast<std::size_t>(depth - 2));
  EXPECT_TRUE(Selector("p div").select(root).empty());
  Node deepest = Node(root);
  for (Node node : root.descendants())
    if (node.is_element()) deepest = node;
  EXPECT_EQ(Selector("div").find_parent(deepest).index(), deepest.index() - 1);
  std::size_t count = 0;
  for (Node node : root.descendants()) count += node.is_element();
  EXPECT_EQ(count, static_cast<std::size_t>(depth));
}  // and the document is freed here without recursion

TEST(HtmlDocument, ReadsATagOfManyAttributesInLinearTime) {
  // 100,000 attributes, each written twice: every repeat finds its first place at once.
  const int count = 100000;
  std::string html = "<p";
  for (int round = 0; round < 2; ++round)
    for (int k = 0; k < count; ++k) html += " a" + std::to_string(k) + "=" + std::to_string(k + round * count);
  html += " A7=last>x</p>";
  Document document = Document::parse_text(html);
  Node p = document.root().first_child();
  ASSERT_EQ(p.attribute_count(), static_cast<std::size_t>(count));
  EXPECT_EQ(p.attribute(0).name(), "a0");
  EXPECT_EQ(p.attribute(0).value(), std::to_string(count));
  EXPECT_EQ(p.attribute(count - 1).value(), std::to_string(2 * count - 1));
  EXPECT_EQ(p.attribute(7).value(), "last");
}

TEST(HtmlDocument, StaysLinearOnUnterminatedConstructs) {
  // Each of these repeats a construct whose end is never found; the searches are remembered.
  for (std::string unit : {"<!--", "<a b='", "&#", "<![CDATA[", "</", "<?"}) {
    std::string html;
    for (int k = 0; k < 50000; ++k) html += unit;
    Document document = Document::parse_text(html);
    EXPECT_GE(document.node_count(), 1u) << unit;
  }
}

}  // namespace
}  // namespace pelmora::engine::html
