#include "convert/htmltext.h"

#include <unordered_set>
#include <vector>

#include "convert/codec.h"
#include "convert/htmlparse.h"

namespace kivconvert {
namespace {

// How an element breaks the text: paragraphs leave a blank line, other
// blocks start a line.
enum class Break { None, Block, Paragraph };

Break breakFor(const std::string& name) {
  static const std::unordered_set<std::string> kParagraphs = {
      "p",       "h1",  "h2",     "h3",         "h4",   "h5", "h6",
      "table",   "ul",  "ol",     "blockquote", "hr",   "dl", "pre",
      "listing", "xmp", "figure", "fieldset",   "menu", "dir"};
  static const std::unordered_set<std::string> kBlocks = {
      "div",     "tr",     "li",     "dt",      "dd",      "section",
      "article", "header", "footer", "address", "center",  "caption",
      "nav",     "aside",  "main",   "details", "summary", "figcaption",
      "form",    "legend", "hgroup", "search",  "dialog",  "body"};
  if (kParagraphs.count(name) != 0) {
    return Break::Paragraph;
  }
  return kBlocks.count(name) != 0 ? Break::Block : Break::None;
}

// Elements whose content is code, metadata or pictures, not text to read.
bool isHidden(const std::string& name) {
  static const std::unordered_set<std::string> kHidden = {
      "head",    "title",  "script", "style", "template", "noscript",
      "iframe",  "object", "embed",  "svg",   "math",     "noframes",
      "noembed", "xml",    "applet", "audio", "video",    "canvas"};
  return kHidden.count(name) != 0;
}

bool isPreformatted(const std::string& name) {
  return name == "pre" || name == "listing" || name == "xmp" ||
         name == "plaintext" || name == "textarea";
}

class TextBuilder {
 public:
  void text(std::string_view s, bool preformatted) {
    for (std::size_t i = 0; i < s.size(); ++i) {
      const char c = s[i];
      if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
        put(' ');  // a no-break space holds its place: it never collapses
        ++i;
        continue;
      }
      const bool space =
          c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
      if (preformatted) {
        if (c != '\r') {
          put(c);
        }
      } else if (space) {
        pendingSpace = true;
      } else {
        put(c);
      }
    }
  }
  // A line end; at most one empty line ever follows text.
  void lineBreak() {
    pendingSpace = false;
    if (newlines < 2 && !out.empty()) {
      out.push_back('\n');
      ++newlines;
    }
  }
  // Ends the line unless at the start of one already.
  void blockBreak() {
    if (newlines == 0) {
      lineBreak();
    }
  }
  // A blank line before what follows.
  void paragraphBreak() {
    blockBreak();
    if (newlines == 1) {
      lineBreak();
    }
  }
  void breakFor(Break kind) {
    if (kind == Break::Block) {
      blockBreak();
    } else if (kind == Break::Paragraph) {
      paragraphBreak();
    }
  }
  std::size_t size() const { return out.size(); }
  std::string_view since(std::size_t position) const {
    return std::string_view(out).substr(position);
  }
  std::string finish() {
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
      out.pop_back();
    }
    if (!out.empty()) {
      out.push_back('\n');
    }
    return std::move(out);
  }

 private:
  void put(char c) {
    if (c == '\n') {
      lineBreak();
      return;
    }
    if (pendingSpace && newlines == 0 && !out.empty()) {
      out.push_back(' ');
    }
    pendingSpace = false;
    newlines = 0;
    out.push_back(c);
  }
  std::string out;
  bool pendingSpace = false;
  int newlines = 0;
};

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// One open element of the walk: the element, the next child to visit and
// what to restore when it closes.
struct Frame {
  explicit Frame(const GumboNode* element) : node(element) {}
  const GumboNode* node;
  unsigned next = 0;
  std::string name;
  bool preformattedBefore = false;
  std::size_t textStart = 0;  // where the element's text began, for links
};

}  // namespace

std::string htmlToText(std::string_view html) {
  const HtmlTree tree(html);
  TextBuilder builder;
  bool preformatted = false;
  // The walk keeps its own stack: the tree can be as deep as the nesting
  // limit allows, and a call per level is not ours to spend.
  std::vector<Frame> stack;
  stack.emplace_back(tree.document());
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector& children = childrenOf(top.node);
    if (top.next < children.length) {
      const auto* child =
          static_cast<const GumboNode*>(children.data[top.next]);
      ++top.next;
      if (child->type == GUMBO_NODE_TEXT ||
          child->type == GUMBO_NODE_WHITESPACE ||
          child->type == GUMBO_NODE_CDATA) {
        if (top.name == "xmp" || top.name == "plaintext") {
          builder.text(restoreRawText(child->v.text.text), preformatted);
        } else {
          builder.text(child->v.text.text, preformatted);
        }
        continue;
      }
      if (child->type != GUMBO_NODE_ELEMENT) {
        continue;  // comments, and templates, which are never shown
      }
      std::string name = tagName(child);
      if (isHidden(name)) {
        continue;
      }
      if (name == "br") {
        builder.lineBreak();
        continue;
      }
      builder.breakFor(breakFor(name));
      if (name == "li") {
        builder.text("- ", true);
      } else if (name == "td" || name == "th") {
        builder.text(" ", false);
      }
      Frame frame(child);
      frame.name = std::move(name);
      frame.preformattedBefore = preformatted;
      frame.textStart = builder.size();
      preformatted = preformatted || isPreformatted(frame.name);
      stack.push_back(std::move(frame));
      continue;
    }
    // The element ends.
    if (top.name == "a") {
      const char* href = attributeValue(top.node, "href");
      if (href != nullptr && isShownAddress(href)) {
        const std::string_view address(href);
        const std::string_view words = trimmed(builder.since(top.textStart));
        // A link whose words are its address says it once.
        if (!wordsSayAddress(words, address)) {
          builder.text(" <", false);
          builder.text(address, true);
          builder.text(">", true);
        }
      }
    }
    builder.breakFor(breakFor(top.name));
    preformatted = top.preformattedBefore;
    stack.pop_back();
  }
  return builder.finish();
}

bool isShownAddress(std::string_view address) {
  return startsWithIgnoringAsciiCase(address, "http://") ||
         startsWithIgnoringAsciiCase(address, "https://") ||
         startsWithIgnoringAsciiCase(address, "mailto:") ||
         startsWithIgnoringAsciiCase(address, "ftp://");
}

bool wordsSayAddress(std::string_view words, std::string_view address) {
  return words == address || (startsWithIgnoringAsciiCase(address, "mailto:") &&
                              words == address.substr(7));
}

}  // namespace kivconvert
