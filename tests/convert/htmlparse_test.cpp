// HTML before the parser: hostile nesting is cut, ordinary sloppy HTML is
// left alone, and raw text reads back as the same text.

#include "convert/htmlparse.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/limits.h"

namespace kivconvert {
namespace {

std::string repeated(const std::string& pattern, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    std::string one = pattern;
    // '#' stands for the repetition's number, so that no two are alike.
    for (std::size_t at = one.find('#'); at != std::string::npos;
         at = one.find('#')) {
      one.replace(at, 1, std::to_string(i));
    }
    out += one;
  }
  return out;
}

std::size_t treeDepth(const GumboNode* root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    const GumboVector& children = childrenOf(node);
    for (unsigned i = 0; i < children.length; ++i) {
      stack.emplace_back(static_cast<const GumboNode*>(children.data[i]),
                         depth + 1);
    }
  }
  return deepest;
}

// The parser's cost per tag grows with the depth of its open elements:
// each pattern, repeated, would nest without end. Those marked so hide
// markup from a scan that does not read tags as the parser does.
TEST(LimitNesting, KeepsEveryTreeShallow) {
  const char* const patterns[] = {
      "<div>",
      "<b id=#>",
      "<ul>",
      "<b><i></b>",
      "<font id=#>x</p>",
      "<table><td>",
      "<span><table><td></span>",  // end tags the parser ignores
      "<div></span>",
      "<div><!--</div>-->",             // end tags inside comments
      "<a title=\"><!--\"><div>",       // a comment opener in a quoted value
      "<style><!--</style><div>",       // a comment opener in raw text
      "<select><style></select><div>",  // raw text that the tree ignores
      "<title><div></title><div>",
      "<svg><g/>",
      "<svg><div><div/>",
      "<math><mi><div>",
      "<option><b>",
      "<template><div>",
      "<div/>",
      "<p><button><p><button>",
  };
  for (const char* pattern : patterns) {
    SCOPED_TRACE(pattern);
    const HtmlTree tree(repeated(pattern, 20000));
    EXPECT_LE(treeDepth(tree.document()), 4 * kMaxHtmlNesting);
  }
}

TEST(LimitNesting, LeavesSloppyMailAlone) {
  const char* const sloppy[] = {
      "<p>para<br><img src=a.png><hr>",
      "<ul><li>one<li>two</ul>",
      "<li>an item never closed",
      "<dt>term<dd>definition",
      "<tr><td>a cell in a row never closed",
      "<option>one",
      "<table><tr><td>cell<td>cell<tr><td>row</table>",
      "<dl><dt>term<dd>definition</dl>",
      "<select><option>a<option>b</select>",
      "<font face=Arial>text</font><b>bold</b>",
      "<div><p>text<span>more</div>",
      "<a href=#a>one<a href=#b>two</a>",
      "<h1>one<h2>two</h2>",
      "<!--[if gte mso 9]><xml><o:AllowPNG/></xml><![endif]-->",
      "<style><!-- p.MsoNormal {margin:0} --></style><o:p></o:p>",
  };
  for (const char* pattern : sloppy) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(0u, limitNesting(repeated(pattern, 2000)).flattenedTags);
  }
}

TEST(LimitNesting, RawTextReadsBackAsTheSameText) {
  struct Case {
    const char* html;
    GumboTag tag;
    const char* text;
  };
  const Case cases[] = {
      {"<title>a<b>c</b></title>", GUMBO_TAG_TITLE, "a<b>c</b>"},
      {"<textarea>x</p>y</textarea>", GUMBO_TAG_TEXTAREA, "x</p>y"},
      // A CSS comment opener goes; other markup becomes a CSS escape.
      {"<style><!-- p{} --><b></style>", GUMBO_TAG_STYLE, " p{} -->\\3c b>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    const HtmlTree tree(c.html);
    std::vector<const GumboNode*> stack{tree.document()};
    std::string text;
    while (!stack.empty()) {
      const GumboNode* node = stack.back();
      stack.pop_back();
      if (node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == c.tag &&
          node->v.element.children.length == 1) {
        text = static_cast<const GumboNode*>(node->v.element.children.data[0])
                   ->v.text.text;
      }
      const GumboVector& children = childrenOf(node);
      for (unsigned i = 0; i < children.length; ++i) {
        stack.push_back(static_cast<const GumboNode*>(children.data[i]));
      }
    }
    EXPECT_EQ(c.text, text);
  }
}

}  // namespace
}  // namespace kivconvert
