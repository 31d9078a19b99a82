#include "convert/htmlbody.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "convert/codec.h"
#include "convert/css.h"
#include "convert/htmlescape.h"
#include "convert/htmlparse.h"
#include "convert/limits.h"

namespace kivconvert {
namespace {

enum class Treatment {
  Keep,
  Drop,    // the element and all it holds
  Unwrap,  // its content without it
  AsPre,   // raw-text blocks of old HTML, written as <pre>
};

// Elements that run script, load from elsewhere, embed other documents or
// redirect the page; and foreign content, where addresses hide in xlink.
Treatment treatmentOf(const std::string& name) {
  static const std::unordered_set<std::string> kDropped = {
      "script",      "noscript", "template", "object",   "embed",   "applet",
      "iframe",      "frame",    "frameset", "noframes", "noembed", "base",
      "link",        "meta",     "title",    "svg",      "math",    "param",
      "portal",      "audio",    "video",    "source",   "track",   "bgsound",
      "fencedframe", "head"};
  if (kDropped.count(name) != 0) {
    return Treatment::Drop;
  }
  if (name == "plaintext" || name == "xmp" || name == "listing") {
    return Treatment::AsPre;
  }
  if (name == "form") {
    return Treatment::Unwrap;  // its fields stay readable, it submits nothing
  }
  // A name only a damaged file has would need care to write back; its
  // content is what matters.
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) {
    return Treatment::Unwrap;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == ':' || c == '_' || c == '.')) {
      return Treatment::Unwrap;
    }
  }
  return Treatment::Keep;
}

bool isVoid(const std::string& name) {
  static const std::unordered_set<std::string> kVoid = {
      "area",     "base",    "br",    "col",    "embed",  "hr",    "img",
      "input",    "link",    "meta",  "param",  "source", "track", "wbr",
      "basefont", "bgsound", "frame", "keygen", "image"};
  return kVoid.count(name) != 0;
}

bool isSafeAttributeName(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == ':' || c == '_' || c == '.')) {
      return false;
    }
  }
  return true;
}

// Attributes that load, submit, ping or point the page elsewhere, on any
// element. src, background and href are judged one by one instead.
bool isDroppedAttribute(std::string_view name) {
  static const std::unordered_set<std::string_view> kDropped = {
      "action",     "formaction", "ping",       "srcset",      "imagesrcset",
      "lowsrc",     "dynsrc",     "longdesc",   "cite",        "poster",
      "data",       "codebase",   "archive",    "classid",     "profile",
      "manifest",   "icon",       "srcdoc",     "target",      "rel",
      "download",   "integrity",  "nonce",      "crossorigin", "referrerpolicy",
      "formtarget", "xlink:href", "http-equiv", "usemap",      "attributionsrc",
      "autofocus",  "is"};
  return kDropped.count(name) != 0;
}

// An address as a browser reads it: C0 controls and spaces around it
// stripped, tabs and line ends inside it removed ("java\tscript:" is
// "javascript:" to a browser).
std::string normalizedUrl(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) {
    url.remove_prefix(1);
  }
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) {
    url.remove_suffix(1);
  }
  std::string result;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') {
      result.push_back(c);
    }
  }
  return result;
}

std::string percentDecoded(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() &&
        hexDigitValue(text[i + 1]) >= 0 && hexDigitValue(text[i + 2]) >= 0) {
      result.push_back(
          char(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
      i += 2;
    } else {
      result.push_back(text[i]);
    }
  }
  return result;
}

// The attachment's MIME type when it is one (type/subtype of token
// characters), in lower case; otherwise application/octet-stream. It goes
// into a data: URL, so nothing of a hostile one may pass.
std::string safeMimeType(std::string_view type) {
  std::string result;
  bool slash = false;
  for (char c : type) {
    c = asciiLower(c);
    if (c == '/' && !slash && !result.empty()) {
      slash = true;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                 c == '+' || c == '-' || c == '_')) {
      return "application/octet-stream";
    }
    result.push_back(c);
  }
  if (!slash || result.back() == '/') {
    return "application/octet-stream";
  }
  return result;
}

// Writes the rewritten document.
class BodyWriter {
 public:
  BodyWriter(const InlineParts& inlineParts, SafeBody& body)
      : parts(inlineParts), result(body), out(body.document) {}

  void document(const HtmlTree& tree) {
    const GumboNode* html = tree.root();
    out += "<!DOCTYPE html>\n<html";
    for (const char* name : {"lang", "dir"}) {
      if (const char* value = attributeValue(html, name)) {
        out += ' ';
        out += name;
        out += "=\"";
        appendEscapedAttribute(out, value);
        out += '"';
      }
    }
    out +=
        "><head><meta charset=\"utf-8\"><meta "
        "http-equiv=\"Content-Security-Policy\" content=\"";
    out += kContentSecurityPolicy;
    out += "\">";
    const GumboNode* body = nullptr;
    const GumboVector& children = childrenOf(html);
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type != GUMBO_NODE_ELEMENT) {
        continue;
      }
      if (child->v.element.tag == GUMBO_TAG_HEAD) {
        // Of the head, only the style sheets matter to the page.
        const GumboVector& inHead = childrenOf(child);
        for (unsigned k = 0; k < inHead.length; ++k) {
          const auto* node = static_cast<const GumboNode*>(inHead.data[k]);
          if (tagName(node) == "style") {
            style(node);
          }
        }
      } else if (child->v.element.tag == GUMBO_TAG_BODY) {
        body = child;
      } else {
        countLoads(child);  // a frameset
      }
    }
    out += "</head><body";
    if (body != nullptr) {
      attributes(body, "body");
    }
    out += '>';
    if (body != nullptr) {
      content(body);
    }
    out += "</body></html>";
  }

 private:
  struct Frame {
    explicit Frame(const GumboNode* element) : node(element) {}
    const GumboNode* node;
    unsigned next = 0;
    std::string endTag;    // written when the element ends; empty if none
    bool rawText = false;  // <xmp> or <plaintext>, whose text is raw
  };

  // The element's descendants, by a walk that keeps its own stack: the
  // tree is as deep as the nesting limit lets it be.
  void content(const GumboNode* root) {
    std::vector<Frame> stack;
    stack.emplace_back(root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector& children = childrenOf(top.node);
      if (top.next >= children.length) {
        out += top.endTag;
        stack.pop_back();
        continue;
      }
      const auto* child =
          static_cast<const GumboNode*>(children.data[top.next]);
      ++top.next;
      if (child->type == GUMBO_NODE_TEXT ||
          child->type == GUMBO_NODE_WHITESPACE ||
          child->type == GUMBO_NODE_CDATA) {
        if (top.rawText) {
          appendEscapedText(out, restoreRawText(child->v.text.text));
        } else {
          appendEscapedText(out, child->v.text.text);
        }
        continue;
      }
      if (child->type != GUMBO_NODE_ELEMENT) {
        continue;  // comments, and template contents, which never show
      }
      const std::string name = tagName(child);
      if (name == "style") {
        style(child);
        continue;
      }
      Frame frame(child);
      switch (treatmentOf(name)) {
        case Treatment::Drop:
          countLoads(child);
          continue;
        case Treatment::Unwrap:
          countLoads(child);
          break;
        case Treatment::AsPre:
          out += "<pre>";
          frame.endTag = "</pre>";
          frame.rawText = name != "listing";
          keepLeadingNewline(child);
          break;
        case Treatment::Keep:
          out += '<';
          out += name;
          attributes(child, name);
          out += '>';
          if (isVoid(name)) {
            continue;
          }
          frame.endTag = "</" + name + ">";
          if (name == "pre" || name == "textarea") {
            keepLeadingNewline(child);
          }
          break;
      }
      stack.push_back(std::move(frame));
    }
  }

  // The parser drops one line end right after <pre> and <textarea>; a
  // text that begins with one more needs it written twice.
  void keepLeadingNewline(const GumboNode* element) {
    const GumboVector& children = childrenOf(element);
    if (children.length == 0) {
      return;
    }
    const auto* first = static_cast<const GumboNode*>(children.data[0]);
    if ((first->type == GUMBO_NODE_TEXT ||
         first->type == GUMBO_NODE_WHITESPACE) &&
        first->v.text.text[0] == '\n') {
      out += '\n';
    }
  }

  void style(const GumboNode* element) {
    std::string css;
    const GumboVector& children = childrenOf(element);
    for (unsigned i = 0; i < children.length; ++i) {
      const auto* child = static_cast<const GumboNode*>(children.data[i]);
      if (child->type == GUMBO_NODE_TEXT ||
          child->type == GUMBO_NODE_WHITESPACE) {
        css += child->v.text.text;
      }
    }
    const std::string rewritten = rewriteCss(css, resolver());
    out += "<style";
    if (const char* media = attributeValue(element, "media")) {
      out += " media=\"";
      appendEscapedAttribute(out, media);
      out += '"';
    }
    out += '>';
    // The sheet is raw text: nothing in it may close the element early.
    for (std::size_t i = 0; i < rewritten.size(); ++i) {
      out += rewritten[i];
      if (rewritten[i] == '<' && i + 1 < rewritten.size() &&
          rewritten[i + 1] == '/') {
        out += '\\';
      }
    }
    out += "</style>";
  }

  CssUrlResolver resolver() {
    return [this](std::string_view url) { return resource(url); };
  }

  void attributes(const GumboNode* element, const std::string& name) {
    const GumboVector& list = element->v.element.attributes;
    bool link = false;
    for (unsigned i = 0; i < list.length; ++i) {
      const auto* attribute = static_cast<const GumboAttribute*>(list.data[i]);
      const std::string_view key = attribute->name;
      const std::string_view value = attribute->value;
      std::string written;
      if (!isSafeAttributeName(key) || startsWithIgnoringAsciiCase(key, "on")) {
        continue;
      }
      if (isDroppedAttribute(key)) {
        if (!value.empty()) {
          ++result.blocked;
        }
        continue;
      }
      if (key == "style") {
        written = rewriteCss(value, resolver());
      } else if (key == "src" || key == "background") {
        // The elements that would load anything else by them are gone.
        written = resource(value);
        if (written.empty()) {
          continue;
        }
      } else if (key == "href") {
        if ((name != "a" && name != "area") || !isLink(value)) {
          ++result.blocked;
          continue;
        }
        written = normalizedUrl(value);
        link = written[0] != '#';
      } else {
        written = value;
      }
      out += ' ';
      out += key;
      out += "=\"";
      appendEscapedAttribute(out, written);
      out += '"';
    }
    if (link) {
      // Away from the page, never in its frame, and without telling where
      // the reader came from.
      out += " target=\"_blank\" rel=\"noopener noreferrer\"";
    }
  }

  static bool isLink(std::string_view raw) {
    const std::string url = normalizedUrl(raw);
    return !url.empty() &&
           (url[0] == '#' || startsWithIgnoringAsciiCase(url, "http://") ||
            startsWithIgnoringAsciiCase(url, "https://") ||
            startsWithIgnoringAsciiCase(url, "mailto:"));
  }

  // A dropped element, or one whose tag is not written, may have named
  // something to load; it counts as blocked.
  void countLoads(const GumboNode* element) {
    for (const char* name : {"src", "href", "data", "action", "content"}) {
      const char* value = attributeValue(element, name);
      if (value != nullptr && *value != '\0' &&
          (std::string_view(name) != "content" || tagName(element) == "meta")) {
        ++result.blocked;
      }
    }
  }

  // What an address that loads something becomes: a data: URL of a part
  // of the message, an image data: URL as it was, or nothing.
  std::string resource(std::string_view raw) {
    const std::string url = normalizedUrl(raw);
    std::string key;
    if (startsWithIgnoringAsciiCase(url, "cid:")) {
      key = percentDecoded(std::string_view(url).substr(4));
    } else if (startsWithIgnoringAsciiCase(url, "data:image/")) {
      return url;
    } else {
      key = url;
    }
    if (!key.empty()) {
      result.references.insert(key);
    }
    const auto part = parts.find(key);
    if (part == parts.end()) {
      if (startsWithIgnoringAsciiCase(url, "cid:")) {
        ++result.missing;
      } else if (!url.empty()) {
        ++result.blocked;
      }
      return std::string();
    }
    if (uses[key]++ >= kMaxInlineUses) {
      ++result.blocked;
      return std::string();
    }
    ++result.inlined;
    const std::string_view bytes = part->second.bytes;
    return "data:" + safeMimeType(part->second.mimeType) + ";base64," +
           base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                        bytes.size());
  }

  const InlineParts& parts;
  SafeBody& result;
  std::string& out;
  std::unordered_map<std::string, std::size_t> uses;  // per part
};

}  // namespace

SafeBody safeBodyDocument(std::string_view html, const InlineParts& parts) {
  SafeBody body;
  const HtmlTree tree(html);
  body.flattened = tree.flattenedTags();
  BodyWriter(parts, body).document(tree);
  return body;
}

}  // namespace kivconvert
