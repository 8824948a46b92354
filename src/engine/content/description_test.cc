#include "engine/content/description.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace pelmora::engine::content {
namespace {

using Kind = DescriptionToken::Kind;

// The tokens of a walk: texts quoted, | for a break, L(label), H(heading text), C(name) for children.
std::string tokens_of(DescriptionWalk walk) {
  std::string out;
  while (auto token = walk.next()) {
    switch (token->kind) {
      case Kind::Text: out += "'" + std::string(token->node.string()) + "'"; break;
      case Kind::Break: out += "|"; break;
      case Kind::Link: out += "L(" + link_label(token->node) + ")"; break;
      case Kind::Heading: out += "H(" + heading_text(token->node) + ")"; break;
      case Kind::Children: out += "C(" + std::string(token->node.name()) + ")"; break;
    }
  }
  return out;
}

std::string tokens_of(std::string_view markup, DescriptionWalk::Names names = {}, bool hand_over = false) {
  html::Document document = html::Document::parse_text(markup);
  return tokens_of(DescriptionWalk(document.root(), std::move(names), hand_over));
}

TEST(ContentDescription, WalksTheRulesOfTheDescription) {
  struct Case {
    const char* markup;
    const char* tokens;
  };
  const Case cases[] = {
      {"<div>one<br>two</div>", "|'one'|'two'|"},
      // Links: labelled by a non-empty title, else by their text; nothing inside is walked.
      {"<a href=/t title='T'>text</a><a title=''> x <b>y</b></a><a><a>in</a><br></a>", "L(T)L(x y)L(in)"},
      // Headings before their own content; only the two large font sizes count, on a span only.
      {"<h2>A <i>b</i></h2>", "|H(A b)'A ''b'|"},
      {"<p role=heading>R</p><p role=Heading>S</p>", "|H(R)'R'||'S'|"},
      {"<span style='FONT-SIZE : XX-LARGE'>B</span><span style='font-size:large'>L</span>"
       "<div style='font-size:x-large'>D</div>",
       "H(B)'B''L'|'D'|"},
      // Comments and the skipped elements give nothing, links included.
      {"k<!--c--><script>s</script><noscript><a>n</a></noscript><form><button>b</button></form>e", "'k''e'"},
      {"<table><tr><td>a</td></tr></table>", "||'a'||"},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(c.markup), c.tokens) << c.markup;
}

TEST(ContentDescription, StartsAtAnyNode) {
  html::Document document = html::Document::parse_text("<p>a<b>x</b></p>tail");
  html::Node p = document.root().first_child();
  EXPECT_EQ(tokens_of(DescriptionWalk(p)), "|'a''x'|");  // the root's siblings are not walked
  EXPECT_EQ(tokens_of(DescriptionWalk(p.next_sibling())), "'tail'");
  EXPECT_EQ(tokens_of(DescriptionWalk()), "");
}

TEST(ContentDescription, HandsOverChildrenWhenAsked) {
  EXPECT_EQ(tokens_of("<p>a<b>x</b></p>", {}, true), "C([document])");
  html::Document document = html::Document::parse_text("<h3>T</h3><br><a>l</a>t");
  std::string out;
  for (html::Node child : document.root().children()) out += tokens_of(DescriptionWalk(child, {}, true));
  EXPECT_EQ(out, "|H(T)C(h3)||C(br)L(l)'t'");
}

TEST(ContentDescription, AsksTheGivenNameSets) {
  DescriptionWalk::Names names;
  names.is_block = [](std::string_view name) { return name == "em"; };
  names.is_skipped = [](std::string_view name) { return name == "p"; };
  EXPECT_EQ(tokens_of("<p>a</p><div>b<em>c</em></div><br>", names), "'b'|'c'||");
}

TEST(ContentDescription, GoesOnPastANodeWhoseTestFailed) {
  DescriptionWalk::Names names;
  names.is_skipped = [](std::string_view name) -> bool {
    if (name == "i") throw std::runtime_error("refused");
    return false;
  };
  html::Document document = html::Document::parse_text("<b>a</b><i>b</i><p>c</p>");
  DescriptionWalk walk(document.root(), names);
  std::string out;
  for (int k = 0; k < 10; ++k) {
    try {
      auto token = walk.next();
      if (!token) break;
      out += token->kind == Kind::Text ? std::string(token->node.string()) : "|";
    } catch (const std::runtime_error&) {
      out += "!";
    }
  }
  EXPECT_EQ(out, "a!|c|");
}

TEST(ContentDescription, WalksAMillionNestedElementsInConstantStack) {
  const int depth = 1000000;
  std::string markup;
  for (int k = 0; k < depth; ++k) markup += "<span>";
  markup += "<a title=deep>x</a>";
  html::Document document = html::Document::parse_text(markup);
  EXPECT_EQ(tokens_of(DescriptionWalk(document.root())), "L(deep)");
}

}  // namespace
}  // namespace pelmora::engine::content
