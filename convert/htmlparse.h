// HTML through Gumbo, the HTML5 parser, made safe for hostile input first.
//
// Gumbo's tree construction rescans the stack of open elements for many
// tags, so its time grows with depth times tags: a body of 100,000 nested
// <div> takes it 20 seconds. limitNesting() tokenizes the HTML as the
// parser will (tags, attribute quotes, comments, raw text) and turns start
// tags that would nest past kMaxHtmlNesting into text, which keeps every
// parse linear. It also escapes every "<" inside raw text (style, script,
// title, ...) and CDATA, so that the parser sees there the same text
// whatever its tree decides: the tokens this scan counts are the tokens
// the parser gets. (A character reference inside <title> and <textarea>,
// a CSS escape inside <style>, a word joiner after the "<" in the others.)

#ifndef KIVMSG_CONVERT_HTMLPARSE_H_
#define KIVMSG_CONVERT_HTMLPARSE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <gumbo.h>

namespace kivconvert {

struct LimitedHtml {
  std::string html;
  std::size_t flattenedTags = 0;  // start tags read as text
};

LimitedHtml limitNesting(std::string_view html);

// The text of a raw-text element that shows it (<xmp>, <plaintext>) as the
// message wrote it, without the marks limitNesting() put after each "<".
std::string restoreRawText(std::string_view text);

// One parsed document; owns Gumbo's output, which points into its copy of
// the HTML.
class HtmlTree {
 public:
  explicit HtmlTree(std::string_view html);
  ~HtmlTree();
  HtmlTree(const HtmlTree&) = delete;
  HtmlTree& operator=(const HtmlTree&) = delete;

  const GumboNode* document() const { return output->document; }
  const GumboNode* root() const { return output->root; }  // <html>
  std::size_t flattenedTags() const { return limited.flattenedTags; }

 private:
  LimitedHtml limited;
  GumboOutput* output;
};

// The element's tag name in lower case, for tags Gumbo does not know too
// (Word's o:p, v:shape). Empty for anything but an element.
std::string tagName(const GumboNode* node);

// The children of a document, element or template; an empty vector for
// text and comments.
const GumboVector& childrenOf(const GumboNode* node);

// The value of the attribute, or nullptr when the element has none.
const char* attributeValue(const GumboNode* element, const char* name);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_HTMLPARSE_H_
