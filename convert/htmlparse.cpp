#include "convert/htmlparse.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "convert/codec.h"
#include "convert/limits.h"

namespace kivconvert {
namespace {

// "<" and U+2060 WORD JOINER, which no tokenizer state reads as markup.
constexpr char kRawLess[] = "<\xE2\x81\xA0";

bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The parser's whitespace; a CR counts, as the input stream makes it a LF.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool isOneOf(std::string_view name,
             const std::unordered_set<std::string_view>& names) {
  return names.count(name) != 0;
}

// Elements that never hold children in HTML content.
bool isVoid(std::string_view name) {
  static const std::unordered_set<std::string_view> kVoid = {
      "area",  "base",  "basefont", "bgsound", "br",    "col",    "embed",
      "frame", "hr",    "image",    "img",     "input", "keygen", "link",
      "meta",  "param", "source",   "track",   "wbr"};
  return isOneOf(name, kVoid);
}

// Elements the parser never nests: it merges or ignores a second one.
bool isNeverNested(std::string_view name) {
  return name == "html" || name == "head" || name == "body";
}

enum class Raw { None, Text, Rcdata, Plaintext };

// Start tags after which the tokenizer may stop reading markup, depending
// on where the tree puts them.
Raw rawKind(std::string_view name) {
  static const std::unordered_set<std::string_view> kRawText = {
      "script", "style", "xmp", "iframe", "noembed", "noframes", "noscript"};
  if (isOneOf(name, kRawText)) {
    return Raw::Text;
  }
  if (name == "title" || name == "textarea") {
    return Raw::Rcdata;
  }
  return name == "plaintext" ? Raw::Plaintext : Raw::None;
}

// The parser's "special" elements, at which a search for an open <li>
// stops; with the MathML and SVG integration points.
bool isSpecial(std::string_view name) {
  static const std::unordered_set<std::string_view> kSpecial = {
      "address",
      "applet",
      "area",
      "article",
      "aside",
      "base",
      "basefont",
      "bgsound",
      "blockquote",
      "body",
      "br",
      "button",
      "caption",
      "center",
      "col",
      "colgroup",
      "dd",
      "details",
      "dir",
      "div",
      "dl",
      "dt",
      "embed",
      "fieldset",
      "figcaption",
      "figure",
      "footer",
      "form",
      "frame",
      "frameset",
      "h1",
      "h2",
      "h3",
      "h4",
      "h5",
      "h6",
      "head",
      "header",
      "hgroup",
      "hr",
      "html",
      "iframe",
      "img",
      "input",
      "keygen",
      "li",
      "link",
      "listing",
      "main",
      "marquee",
      "menu",
      "meta",
      "nav",
      "noembed",
      "noframes",
      "noscript",
      "object",
      "ol",
      "p",
      "param",
      "plaintext",
      "pre",
      "script",
      "search",
      "section",
      "select",
      "source",
      "style",
      "summary",
      "table",
      "tbody",
      "td",
      "template",
      "textarea",
      "tfoot",
      "th",
      "thead",
      "title",
      "tr",
      "track",
      "ul",
      "wbr",
      "xmp",
      "mi",
      "mo",
      "mn",
      "ms",
      "mtext",
      "annotation-xml",
      "foreignobject",
      "desc"};
  return isOneOf(name, kSpecial);
}

enum class Scope { Default, Button, ListItem, Table };

bool isScopeBoundary(std::string_view name, Scope scope) {
  static const std::unordered_set<std::string_view> kDefault = {
      "applet",         "caption",       "html", "table", "td", "th", "marquee",
      "object",         "template",      "mi",   "mo",    "mn", "ms", "mtext",
      "annotation-xml", "foreignobject", "desc", "title"};
  switch (scope) {
    case Scope::Table:
      return name == "html" || name == "table" || name == "template";
    case Scope::Button:
      return name == "button" || isOneOf(name, kDefault);
    case Scope::ListItem:
      return name == "ol" || name == "ul" || isOneOf(name, kDefault);
    case Scope::Default:
      return isOneOf(name, kDefault);
  }
  return true;
}

bool isHeading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Start tags before which the parser closes an open <p>. <table> does so
// only outside quirks mode and <form> only when not ignored, so neither is
// here: closing less than the parser is the safe side.
bool closesParagraph(std::string_view name) {
  static const std::unordered_set<std::string_view> kClosers = {
      "address", "article", "aside",   "blockquote", "center",   "details",
      "dialog",  "dir",     "div",     "dl",         "fieldset", "figcaption",
      "figure",  "footer",  "header",  "hgroup",     "main",     "menu",
      "nav",     "ol",      "p",       "search",     "section",  "summary",
      "ul",      "pre",     "listing", "hr",         "xmp",      "plaintext",
      "li",      "dd",      "dt"};
  return isHeading(name) || isOneOf(name, kClosers);
}

// End tags that close whatever is open above their element, when it is in
// the given scope; other end tags close only the innermost open element.
bool closerScope(std::string_view name, Scope* scope) {
  static const std::unordered_set<std::string_view> kBlocks = {
      "address",    "article", "aside",  "blockquote", "button",  "center",
      "details",    "dialog",  "dir",    "div",        "dl",      "fieldset",
      "figcaption", "figure",  "footer", "header",     "hgroup",  "listing",
      "main",       "menu",    "nav",    "ol",         "pre",     "search",
      "section",    "summary", "ul",     "applet",     "marquee", "object",
      "dd",         "dt"};
  static const std::unordered_set<std::string_view> kTable = {
      "table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption"};
  if (name == "p") {
    *scope = Scope::Button;
  } else if (name == "li") {
    *scope = Scope::ListItem;
  } else if (isOneOf(name, kTable)) {
    *scope = Scope::Table;
  } else if (isOneOf(name, kBlocks)) {
    *scope = Scope::Default;
  } else {
    return false;
  }
  return true;
}

struct Tag {
  bool end = false;
  bool complete = false;   // false when the input ends inside it
  std::string name;        // lower case
  std::size_t endPos = 0;  // one past its '>'
};

// Reads the tag that starts at `pos` ("<" then a letter, or "</" then a
// letter) with the parser's own tokenizer states, so that a ">" inside a
// quoted attribute value ends it exactly when it ends it for the parser.
Tag readTag(std::string_view in, std::size_t pos) {
  Tag tag;
  std::size_t i = pos + 1;
  if (in[i] == '/') {
    tag.end = true;
    ++i;
  }
  while (i < in.size() && !isSpace(in[i]) && in[i] != '/' && in[i] != '>') {
    tag.name.push_back(asciiLower(in[i]));
    ++i;
  }
  enum {
    BeforeName,
    Name,
    AfterName,
    BeforeValue,
    Quoted,
    Unquoted,
    AfterQuoted,
    SelfClosing
  } state = BeforeName;
  char quote = 0;
  if (i < in.size() && in[i] == '/') {
    state = SelfClosing;
    ++i;
  }
  for (; i < in.size(); ++i) {
    const char c = in[i];
    switch (state) {
      case BeforeName:
        if (c == '>') {
          tag.complete = true;
        } else if (c == '/') {
          state = SelfClosing;
        } else if (!isSpace(c)) {
          state = Name;  // '=' here starts a name too
        }
        break;
      case Name:
        if (isSpace(c)) {
          state = AfterName;
        } else if (c == '/') {
          state = SelfClosing;
        } else if (c == '=') {
          state = BeforeValue;
        } else if (c == '>') {
          tag.complete = true;
        }
        break;
      case AfterName:
        if (c == '/') {
          state = SelfClosing;
        } else if (c == '=') {
          state = BeforeValue;
        } else if (c == '>') {
          tag.complete = true;
        } else if (!isSpace(c)) {
          state = Name;
        }
        break;
      case BeforeValue:
        if (c == '"' || c == '\'') {
          quote = c;
          state = Quoted;
        } else if (c == '>') {
          tag.complete = true;
        } else if (!isSpace(c)) {
          state = Unquoted;
        }
        break;
      case Quoted:
        if (c == quote) {
          state = AfterQuoted;
        }
        break;
      case Unquoted:
        if (isSpace(c)) {
          state = BeforeName;
        } else if (c == '>') {
          tag.complete = true;
        }
        break;
      case AfterQuoted:
        if (isSpace(c)) {
          state = BeforeName;
        } else if (c == '/') {
          state = SelfClosing;
        } else if (c == '>') {
          tag.complete = true;
        } else {
          state = Name;
        }
        break;
      case SelfClosing:
        if (c == '>') {
          tag.complete = true;
        } else {
          state = isSpace(c) ? BeforeName : Name;
        }
        break;
    }
    if (tag.complete) {
      tag.endPos = i + 1;
      return tag;
    }
  }
  tag.endPos = in.size();
  return tag;
}

// Where the comment that starts at `pos` ("<!--") ends, one past its '>':
// at the first "-->" or "--!>", or at once for "<!-->" and "<!--->".
std::size_t commentEnd(std::string_view in, std::size_t pos) {
  const std::size_t body = pos + 4;
  if (in.compare(body, 1, ">") == 0) {
    return body + 1;
  }
  if (in.compare(body, 2, "->") == 0) {
    return body + 2;
  }
  // One scan for both endings: searching for each to the end of the input
  // would cost the rest of the document per comment.
  for (std::size_t i = in.find("--", body); i != std::string_view::npos;
       i = in.find("--", i + 1)) {
    if (in.compare(i, 3, "-->") == 0) {
      return i + 3;
    }
    if (in.compare(i, 4, "--!>") == 0) {
      return i + 4;
    }
  }
  return in.size();
}

// Where raw text opened by <name> ends: at "</name" followed by
// whitespace, '/' or '>', as the parser's tokenizer ends it.
std::size_t rawTextEnd(std::string_view in, std::size_t from,
                       std::string_view name) {
  for (std::size_t i = in.find("</", from); i != std::string_view::npos;
       i = in.find("</", i + 2)) {
    const std::size_t after = i + 2 + name.size();
    if (after > in.size()) {
      break;
    }
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      same = asciiLower(in[i + 2 + k]) == name[k];
    }
    if (same && (after == in.size() || isSpace(in[after]) || in[after] == '/' ||
                 in[after] == '>')) {
      return i;
    }
  }
  return in.size();
}

// A model of the parser's stack of open elements that never holds fewer
// elements than the parser's (give or take the elements the parser makes
// itself for tables): it closes elements only where the parser surely does.
class OpenElements {
 public:
  std::size_t depth() const { return names.size(); }

  void start(const std::string& name, bool maybeForeign) {
    if (!maybeForeign && (isVoid(name) || isNeverNested(name))) {
      return;
    }
    if (closesParagraph(name)) {
      closeInScope("p", Scope::Button);
    }
    if (name == "li") {
      closeListItem({"li"});
    } else if (name == "dd" || name == "dt") {
      closeListItem({"dd", "dt"});
    } else if (name == "td" || name == "th") {
      popIfTop({"td", "th"});
    } else if (name == "tr") {
      popIfTop({"td", "th"});
      popIfTop({"tr"});
    } else if (name == "option") {
      popIfTop({"option"});
    } else if (name == "optgroup") {
      popIfTop({"option"});
      popIfTop({"optgroup"});
    } else if (isHeading(name) && !names.empty() && isHeading(names.back())) {
      names.pop_back();
    } else if (name == "a" || name == "nobr") {
      popIfTop({name});
    } else if (name == "button") {
      closeInScope("button", Scope::Default);
    }
    names.push_back(name);
  }

  void end(const std::string& name) {
    Scope scope;
    if (name == "select") {
      // Only options and groups of them can stand above an open select.
      popIfTop({"option"});
      popIfTop({"optgroup"});
      popIfTop({"select"});
    } else if (closerScope(name, &scope)) {
      closeInScope(name, scope);
    } else {
      popIfTop({name});
    }
  }

 private:
  // Pops down to and including `name` when it is open in `scope`.
  void closeInScope(std::string_view name, Scope scope) {
    for (std::size_t i = names.size(); i-- > 0;) {
      if (names[i] == name) {
        names.resize(i);
        return;
      }
      if (isScopeBoundary(names[i], scope)) {
        return;
      }
    }
  }

  // The search for an open <li> (or <dd>, <dt>) that a new one closes.
  void closeListItem(std::initializer_list<std::string_view> targets) {
    for (std::size_t i = names.size(); i-- > 0;) {
      if (std::find(targets.begin(), targets.end(), names[i]) !=
          targets.end()) {
        names.resize(i);
        return;
      }
      if (isSpecial(names[i]) && names[i] != "address" && names[i] != "div" &&
          names[i] != "p") {
        return;
      }
    }
  }

  void popIfTop(std::initializer_list<std::string_view> targets) {
    if (!names.empty() && std::find(targets.begin(), targets.end(),
                                    names.back()) != targets.end()) {
      names.pop_back();
    }
  }

  std::vector<std::string> names;
};

// What a "<" becomes inside raw text, so that it starts no token whatever
// the parser's state: a character reference where the text is decoded, a
// CSS escape in style sheets, and elsewhere the "<" followed by a word
// joiner, which restoreRawText() takes out again.
void appendEscapedLess(std::string& out, Raw raw, std::string_view name) {
  if (raw == Raw::Rcdata) {
    out += "&lt;";
  } else if (name == "style") {
    out += "\\3c ";
  } else {
    out += kRawLess;
  }
}

bool startsToken(std::string_view in, std::size_t i) {
  if (i + 1 >= in.size()) {
    return false;
  }
  const char c = in[i + 1];
  return isAlpha(c) || c == '!' || c == '?' || c == '/';
}

}  // namespace

LimitedHtml limitNesting(std::string_view in) {
  LimitedHtml result;
  std::string& out = result.html;
  out.reserve(in.size());
  OpenElements open;
  bool maybeForeign = false;
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t lt = in.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, lt - i));
    i = lt;
    if (!startsToken(in, i)) {
      out.push_back('<');
      ++i;
      continue;
    }
    const char next = in[i + 1];
    if (next == '!') {
      if (in.compare(i, 4, "<!--") == 0) {
        const std::size_t end = commentEnd(in, i);
        out.append(in.substr(i, end - i));
        i = end;
      } else if (in.compare(i, 9, "<![CDATA[") == 0) {
        // Markup in foreign content, a comment elsewhere: as text it is
        // the same for both.
        out += "&lt;";
        ++i;
      } else {
        const std::size_t close = in.find('>', i);
        const std::size_t end =
            close == std::string_view::npos ? in.size() : close + 1;
        out.append(in.substr(i, end - i));
        i = end;
      }
      continue;
    }
    if (next == '?' ||
        (next == '/' && (i + 2 >= in.size() || !isAlpha(in[i + 2])))) {
      // A bogus comment (or "</>"), which ends at the first '>'.
      const std::size_t close = in.find('>', i);
      const std::size_t end =
          close == std::string_view::npos ? in.size() : close + 1;
      out.append(in.substr(i, end - i));
      i = end;
      continue;
    }
    const Tag tag = readTag(in, i);
    if (!tag.complete) {
      out.append(in.substr(i));  // the parser drops a tag cut off by the end
      break;
    }
    const std::string_view source = in.substr(i, tag.endPos - i);
    i = tag.endPos;
    if (tag.end) {
      open.end(tag.name);
      out.append(source);
      continue;
    }
    if (tag.name == "svg" || tag.name == "math") {
      // Foreign content nests even void elements and may keep a "/>":
      // from here on every start tag counts.
      maybeForeign = true;
    }
    if (open.depth() >= kMaxHtmlNesting) {
      // As text, every "<" of it: a quoted attribute value must not turn
      // into markup once its tag is gone.
      for (char c : source) {
        if (c == '<') {
          out += "&lt;";
        } else {
          out.push_back(c);
        }
      }
      ++result.flattenedTags;
      continue;
    }
    open.start(tag.name, maybeForeign);
    out.append(source);
    const Raw raw = rawKind(tag.name);
    if (raw == Raw::None) {
      continue;
    }
    const std::size_t end =
        raw == Raw::Plaintext ? in.size() : rawTextEnd(in, i, tag.name);
    for (std::size_t k = i; k < end; ++k) {
      if (in[k] != '<' || !startsToken(in, k)) {
        out.push_back(in[k]);
      } else if (raw == Raw::Text && tag.name == "style" &&
                 in.compare(k, 4, "<!--") == 0) {
        k += 3;  // a CSS comment opener, which CSS ignores anyway
      } else {
        appendEscapedLess(out, raw, tag.name);
      }
    }
    i = end;
  }
  return result;
}

std::string restoreRawText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t marker = text.find(kRawLess, at);
    if (marker == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, marker + 1 - at));
    at = marker + sizeof kRawLess - 1;
  }
  return out;
}

HtmlTree::HtmlTree(std::string_view html) : limited(limitNesting(html)) {
  GumboOptions options = kGumboDefaultOptions;
  // Each recorded error copies the stack of open elements: unlimited, they
  // grow with depth times tags.
  options.max_errors = 0;
  output = gumbo_parse_with_options(&options, limited.html.data(),
                                    limited.html.size());
}

HtmlTree::~HtmlTree() {
  GumboOptions options = kGumboDefaultOptions;
  gumbo_destroy_output(&options, output);
}

std::string tagName(const GumboNode* node) {
  if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) {
    return std::string();
  }
  const GumboElement& element = node->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) {
    return gumbo_normalized_tagname(element.tag);
  }
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data == nullptr ? "" : piece.data, piece.length);
  std::transform(name.begin(), name.end(), name.begin(), asciiLower);
  return name;
}

const GumboVector& childrenOf(const GumboNode* node) {
  switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
      return node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return node->v.element.children;
    default:
      return kGumboEmptyVector;
  }
}

const char* attributeValue(const GumboNode* element, const char* name) {
  if (element->type != GUMBO_NODE_ELEMENT &&
      element->type != GUMBO_NODE_TEMPLATE) {
    return nullptr;
  }
  const GumboAttribute* attribute =
      gumbo_get_attribute(&element->v.element.attributes, name);
  return attribute == nullptr ? nullptr : attribute->value;
}

}  // namespace kivconvert
