#include "engine/html/selector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/error.h"

namespace pelmora::engine::html {
namespace {

// The names of the matches, with their id or first class to tell them apart.
std::string picks(const std::vector<Node>& nodes) {
  std::string out;
  for (Node node : nodes) {
    if (!out.empty()) out += " ";
    out += node.get("id").value_or(node.name());
  }
  return out;
}

const char* const kPage = R"(
<div id="category-header"><h1 id="h1a">A</h1></div>
<div class="pagination"><ul><li id="li1"><a id="p2" href="/2">2</a></li><li class="active x" id="li2"><a id="p3">3</a></li></ul></div>
<a id="n1" rel="next" href="/n">n</a><a id="n2" rel="next nofollow" href="/m">m</a><a id="n3" rel=" next " href="/o">o</a>
<div id="grid"><div class="thumbnail" id="t1"><div class="caption"><h3><a id="l1" href="/x">x</a></h3></div>
<h3><a id="l0" href="/y" title="T">y</a></h3></div></div>
<h1 itemprop="name" id="h1b">B</h1><meta itemprop="description
" id="m1">
)";

TEST(HtmlSelector, MatchesTheCatalogueSubset) {
  Document document = Document::parse_text(kPage);
  Node root = document.root();
  struct Case {
    const char* selector;
    const char* matches;
  };
  const Case cases[] = {
      {"h1", "h1a h1b"},
      {"#category-header h1, h1", "h1a h1b"},                       // a group: document order, each once
      {"h1[itemprop=\"name\"], h1", "h1a h1b"},
      {".pagination li.active", "li2"},
      {".pagination a[href], a[rel=\"next\"][href]", "p2 n1 n3"},    // rel is read as its tokens, joined
      {".pagination > ul > li > a", "p2 p3"},
      {".pagination > li", ""},
      {"div .caption h3 a[href]", "l1"},
      {"[itemprop=\"description\"]", "m1"},                          // a value and one final line feed
      {"[itemprop=description], #missing", "m1"},
      {"A[HREF='/x']", "l1"},                                        // names ignore ASCII case
      {"#GRID", ""},                                                 // ids and classes do not
      {".ACTIVE", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(picks(Selector(c.selector).select(root)), c.matches) << c.selector;
}

TEST(HtmlSelector, SearchesInsideAnElementWithAncestorsOutside) {
  Document document = Document::parse_text(kPage);
  Node card = Selector("#t1").select_one(document.root());
  // The card's descendants only, while #grid, an ancestor of the card, may take part.
  EXPECT_EQ(picks(Selector("#grid a, div").select(card)), "div l1 l0");
  EXPECT_EQ(Selector(".caption h3 a[href], h3 a[href]").select_one(card).get("id"), "l1");
  EXPECT_TRUE(Selector(".thumbnail").select(card).empty());  // never the scope itself
  EXPECT_TRUE(Selector("h1").select_one(card).is_null());
}

TEST(HtmlSelector, FindsParentsAndSiblings) {
  Document document =
      Document::parse_text("<section class='catalog-row x'><h2>G</h2><div><a id=a></a></div></section>"
                           "<dl><dt id=t1>C</dt><span></span><dt id=t2></dt><dd id=d1></dd></dl>");
  Node root = document.root();
  Node a = Selector("#a").select_one(root);
  EXPECT_EQ(Selector("section.catalog-row").find_parent(a).name(), "section");
  EXPECT_TRUE(Selector("section.other").find_parent(a).is_null());
  EXPECT_TRUE(Selector("a").find_parent(a).is_null());  // proper ancestors only
  EXPECT_EQ(Selector("dd").find_next_sibling(Selector("#t1").select_one(root)).get("id"), "d1");
  EXPECT_TRUE(Selector("dd").find_next_sibling(Selector("#d1").select_one(root)).is_null());
  EXPECT_TRUE(Selector("dl dt").matches(Selector("#t2").select_one(root)));
  EXPECT_FALSE(Selector("section dt").matches(Selector("#t2").select_one(root)));
}

TEST(HtmlSelector, DecodesEscapesInNamesAndValues) {
  Document document = Document::parse_text(
      "<p class='\u00e9' id=e></p><p id=1></p><p class=2 id=two></p><p id='a b'></p><p id=-1></p>"
      "<p class=a-b id=ab></p><p id='\ufffd'></p><i id=i></i><p title=ab id=t1></p><p title='\u00e9' id=t2></p>"
      "<p title='a\"b' id=t3></p><p id=--></p>");
  Node root = document.root();
  struct Case {
    const char* selector;
    const char* matches;
  };
  const Case cases[] = {
      {".\\e9", "e"},          {".\\E9 ", "e"},         {"#\\31", "1"},
      {"#\\31\t", "1"},        {"#\\31\r\n", "1"},     {"p#\\31", "1"},
      {".\\32", "two"},        {"#a\\ b", "a b"},       {"#\\2d 1", "-1"},
      {"#\\-1", "-1"},         {"#-\\31", "-1"},        {".a\\-b", "ab"},
      {"#\\0", "\ufffd"},      {"#\\", "\ufffd"},       {".\\e9x", ""},
      {"#\\31  p", ""},        {"\\69", "i"},           {"\\49", "i"},
      {"[id=\\31]", "1"},      {"[id=\"\\31\"]", "1"}, {"[title=\"a\\62\"]", "t1"},
      {"[title=\"a\\62 \"]", "t1"}, {"[title=\"a\\000062\"]", "t1"}, {"[title=\"a\\0000062\"]", ""},
      {"[title=\"a\\\nb\"]", "t1"}, {"[title=\"a\\\r\nb\"]", "t1"}, {"[ti\\tle=ab]", "t1"},
      {"[title=\\e9]", "t2"},  {"[title=\u00e9]", "t2"},  {"[title=\"a\\\"b\"]", "t3"},
      {"[title='a\\\"b']", "t3"}, {"#--", "--"},         {"#-\\-", "--"},
  };
  for (const Case& c : cases) EXPECT_EQ(picks(Selector(c.selector).select(root)), c.matches) << c.selector;
}

TEST(HtmlSelector, MatchesTypeValuesWithoutLetterCase) {
  Document document = Document::parse_text(
      "<input type=TEXT id=a><input type=text id=b><input type='Text\n' id=c><a type=X id=d></a>"
      "<a data-x=TEXT id=e></a><input type=texts id=f><input type='\u0130' id=g>");
  Node root = document.root();
  EXPECT_EQ(picks(Selector("[type=\"text\"]").select(root)), "a b c");
  EXPECT_EQ(picks(Selector("input[TYPE=text]").select(root)), "a b c");
  EXPECT_EQ(picks(Selector("[type=x]").select(root)), "d");
  EXPECT_EQ(picks(Selector("[data-x=text]").select(root)), "");  // other attributes keep their case
  EXPECT_EQ(picks(Selector("[type='i']").select(root)), "g");   // letters compare as Python's re does
  EXPECT_EQ(picks(Selector("[type='t.xt']").select(root)), "");  // the value is no pattern
}

TEST(HtmlSelector, RefusesTextOutsideTheSubset) {
  for (const char* text : {"", "a,", "a >", "p:first-child", "a ~ b", "a + b", "*", "[href", "[a^=b]", ".", "a]",
                           "#1", ".2", "#-1", "#-", ".-", "#1a", "[id=1]", "[id=-1]", "[title=-]", ".x\u0085",
                           "[title=\"a\nb\"]", "[title=\"a\\\"]", "[title='ab\\']", ".\\110000"})
    EXPECT_THROW(Selector{text}, InvalidArgument) << text;
}

}  // namespace
}  // namespace pelmora::engine::html
