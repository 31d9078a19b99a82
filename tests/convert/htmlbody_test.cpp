// The message's HTML made safe: what it carries comes inline, nothing in
// it can fetch or run, and what is left reads as it did. Results are
// checked as the parser reads them back, not as text.

#include "convert/htmlbody.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/codec.h"
#include "convert/limits.h"
#include "tests/convert/html_query.h"

namespace kivconvert {
namespace {

using converttest::Element;
using converttest::elementsOf;
using converttest::firstNamed;

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// What may be in a safe document: no element that runs, frames or loads,
// no handler, no address but an inline image, a link or a place in the
// page, no style that names anything but an inline image.
void expectFetchesNothing(const std::string& document) {
  for (const Element& e : elementsOf(document)) {
    SCOPED_TRACE("<" + e.name + ">");
    for (const char* banned :
         {"script", "iframe", "frame",  "frameset", "object",   "embed",
          "applet", "link",   "base",   "form",     "svg",      "math",
          "audio",  "video",  "source", "noscript", "template", "portal",
          "title",  "param",  "bgsound"}) {
      EXPECT_NE(banned, e.name);
    }
    if (e.name == "meta") {
      EXPECT_TRUE(e.attributes.count("charset") != 0 ||
                  e.attributes.at("http-equiv") == "Content-Security-Policy");
    }
    if (e.name == "style") {
      for (std::size_t at = e.text.find("url("); at != std::string::npos;
           at = e.text.find("url(", at + 1)) {
        EXPECT_EQ("url(\"data:", e.text.substr(at, 10));
      }
      EXPECT_EQ(std::string::npos, e.text.find("@import"));
    }
    for (const auto& [name, value] : e.attributes) {
      SCOPED_TRACE(name + "=" + value);
      EXPECT_FALSE(startsWith(name, "on"));
      for (const char* banned :
           {"srcset", "poster", "action", "formaction", "ping", "data",
            "lowsrc", "dynsrc", "xlink:href", "srcdoc", "codebase"}) {
        EXPECT_NE(banned, name);
      }
      if (name == "src" || name == "background") {
        EXPECT_TRUE(startsWith(value, "data:image/") ||
                    startsWith(value, "data:application/octet-stream"));
      }
      if (name == "href") {
        EXPECT_TRUE(e.name == "a" || e.name == "area");
        EXPECT_TRUE(startsWith(value, "http://") ||
                    startsWith(value, "https://") ||
                    startsWith(value, "mailto:") || startsWith(value, "#"));
      }
      if (name == "style") {
        for (std::size_t at = value.find("url("); at != std::string::npos;
             at = value.find("url(", at + 1)) {
          EXPECT_EQ("url(\"data:", value.substr(at, 10));
        }
      }
    }
  }
}

TEST(SafeBody, LeavesNothingThatRunsOrFetches) {
  const char* const hostile[] = {
      "<script>document.title='ran'</script><p>x",
      "<img src=x onerror=\"document.title='ran'\">",
      "<img src=\"http://tracker.example/pixel.gif\" width=1>",
      "<img srcset=\"http://x.example/a.png 2x\" src=\"//x.example/b.png\">",
      "<meta http-equiv=refresh content=\"0;url=http://x.example/\">",
      "<link rel=stylesheet href=\"http://x.example/a.css\">",
      "<link rel=prefetch href=\"http://x.example/\">",
      "<iframe src=\"http://x.example/\"></iframe><frame src=x>",
      "<form action=\"http://x.example/\"><input name=a><input type=image "
      "src=\"http://x.example/i.png\"><button formaction=\"http://x\">go"
      "</button></form>",
      "<base href=\"http://x.example/\"><img src=\"a.png\">",
      "<p style=\"background:url(http://x.example/bg.png)\">x",
      "<p style=\"background:u&#x5c;72l(http://x.example/bg.png)\">x",
      "<style>@import url(http://x.example/a.css); p{background:"
      "url('http://x.example/b.png')}</style>",
      "<table background=\"http://x.example/t.png\"><td background=x>c",
      "<body background=\"http://x.example/b.png\" onload=\"go()\">x",
      "<svg><image xlink:href=\"http://x.example/s.png\"/><script>go()"
      "</script></svg>",
      "<math><a xlink:href=\"javascript:go()\">x</a></math>",
      "<object data=\"http://x.example/o\"></object><embed src=x>",
      "<video poster=\"http://x.example/p.png\"><source src=x></video>",
      "<audio src=x></audio><bgsound src=x>",
      "<a href=\"javascript:go()\">a</a><a href=\" java\tscript:go()\">b</a>",
      "<a href=\"&#106;avascript:go()\">c</a><a "
      "href=\"data:text/html,x\">d</a>",
      "<a href=\"http://x.example/\" ping=\"http://x.example/p\" "
      "target=_top>e</a>",
      "<noscript><img src=\"http://x.example/n.png\"></noscript>",
      "<template><img src=\"http://x.example/t.png\"></template>",
      "<div onclick=go() onmouseover=go()>x</div>",
      "<img src=\"cid:nowhere\">",
      "<plaintext><script>go()</script>",
  };
  for (const char* html : hostile) {
    SCOPED_TRACE(html);
    const SafeBody body = safeBodyDocument(html, InlineParts());
    expectFetchesNothing(body.document);
    EXPECT_TRUE(isValidUtf8(body.document));
  }
}

TEST(SafeBody, InlinesWhatTheMessageCarries) {
  const std::string png = "\x89PNG\r\n";
  const std::string gif = "GIF89a";
  InlineParts parts;
  parts["logo@example"] = InlinePart{"image/png", png};
  parts["image001.gif"] = InlinePart{"IMAGE/GIF", gif};
  parts["hostile"] = InlinePart{"image/png\"><script>", png};
  parts["typeless"] = InlinePart{"png", png};
  const SafeBody body = safeBodyDocument(
      "<img src=\"cid:logo@example\"><img src=\"CID:logo%40example\">"
      "<table background=\"image001.gif\"><td style=\"background:"
      "url(cid:logo@example)\">x</table><img src=\"cid:hostile\">"
      "<img src=\"cid:missing\"><img src=\"data:image/gif;base64,R0lG\">"
      "<img src=\" cid:logo@exa\tmple\n\"><img src=\"cid:typeless\">",
      parts);
  const std::string pngUrl =
      "data:image/png;base64," +
      base64Encode(reinterpret_cast<const unsigned char*>(png.data()),
                   png.size());
  std::vector<std::string> sources;
  for (const Element& e : elementsOf(body.document)) {
    if (e.name == "img") {
      sources.push_back(e.attributes.count("src") ? e.attributes.at("src")
                                                  : "(none)");
    } else if (e.name == "table") {
      EXPECT_EQ("data:image/gif;base64,R0lGODlh",
                e.attributes.at("background"));
    } else if (e.name == "td") {
      EXPECT_EQ("background:url(\"" + pngUrl + "\")", e.attributes.at("style"));
    }
  }
  const std::vector<std::string> expected = {
      pngUrl, pngUrl, "data:application/octet-stream;base64,iVBORw0K", "(none)",
      "data:image/gif;base64,R0lG",
      // As a browser reads an address: spaces around it, tabs inside.
      pngUrl, "data:application/octet-stream;base64,iVBORw0K"};
  EXPECT_EQ(expected, sources);
  EXPECT_EQ(7u, body.inlined);
  EXPECT_EQ(1u, body.missing);
  EXPECT_EQ(0u, body.blocked);
}

TEST(SafeBody, InlinesOnePartAFewTimesOnly) {
  const std::string bytes(1000, 'x');  // the parts only point at it
  InlineParts parts;
  parts["big"] = InlinePart{"image/png", bytes};
  std::string html;
  for (int i = 0; i < 100; ++i) {
    html += "<img src=\"cid:big\">";
  }
  const SafeBody body = safeBodyDocument(html, parts);
  EXPECT_EQ(kMaxInlineUses, body.inlined);
  EXPECT_EQ(100 - kMaxInlineUses, body.blocked);
  EXPECT_LT(body.document.size(), kMaxInlineUses * 1400 + 100 * 20);
}

TEST(SafeBody, WritesAWholeDocumentUnderThePolicy) {
  const SafeBody body = safeBodyDocument(
      "<html lang=de manifest=x><head><title>T</title><style>p{color:red}"
      "</style></head><body bgcolor=\"#eeeeee\" onload=go()><p>Hallo",
      InlineParts());
  const std::vector<Element> elements = elementsOf(body.document);
  ASSERT_GE(elements.size(), 5u);
  EXPECT_EQ("de", elements[0].attributes.at("lang"));
  EXPECT_EQ(0u, elements[0].attributes.count("manifest"));
  // Before anything else in the head: the policy covers all that follows.
  EXPECT_EQ("head", elements[1].name);
  EXPECT_EQ("utf-8", elements[2].attributes.at("charset"));
  EXPECT_EQ(kContentSecurityPolicy, elements[3].attributes.at("content"));
  EXPECT_EQ("p{color:red}", firstNamed(elements, "style").text);
  const Element bodyElement = firstNamed(elements, "body");
  EXPECT_EQ("#eeeeee", bodyElement.attributes.at("bgcolor"));
  EXPECT_EQ(1u, bodyElement.attributes.size());
  EXPECT_EQ(0u, body.document.find("<!DOCTYPE html>"));
}

TEST(SafeBody, KeepsTheMessageAsItReads) {
  const std::string html =
      "<p class=MsoNormal>Caf&eacute; &amp; <b>bar</b>&nbsp;&lt;script&gt;"
      "<o:p></o:p></p><pre>\n\nindented\n  text</pre>"
      "<a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\">link</a>"
      "<a href=\"#top\">up</a><xmp><b>shown</b></xmp>"
      "<form><input value=\"kept\"></form><textarea>\nt</textarea>"
      "<font size=2 face=Arial color=navy>f</font><span v:shapes=_x0000_i1025 "
      "xml:lang=de data-id.2=7 abcdefghijklmnopqrstuvwxyz0123456789-:_.=all "
      "a\"b=q c<d=q e\x7f=q f\xC3\xA9=q>"
      "s</span>";
  const SafeBody body = safeBodyDocument(html, InlineParts());
  const std::vector<Element> elements = elementsOf(body.document);
  const Element p = firstNamed(elements, "p");
  EXPECT_EQ("MsoNormal", p.attributes.at("class"));
  // Names of every letter, digit and mark an attribute name may hold; a
  // name with any other character is left out.
  const std::map<std::string, std::string> font = {
      {"size", "2"}, {"face", "Arial"}, {"color", "navy"}};
  EXPECT_EQ(font, firstNamed(elements, "font").attributes);
  const std::map<std::string, std::string> span = {
      {"v:shapes", "_x0000_i1025"},
      {"xml:lang", "de"},
      {"data-id.2", "7"},
      {"abcdefghijklmnopqrstuvwxyz0123456789-:_.", "all"}};
  EXPECT_EQ(span, firstNamed(elements, "span").attributes);
  EXPECT_EQ("Caf\xC3\xA9 & bar\xC2\xA0<script>", p.text);
  EXPECT_EQ("\nindented\n  text", firstNamed(elements, "pre").text);
  EXPECT_EQ("t", firstNamed(elements, "textarea").text);
  std::vector<Element> links;
  for (const Element& e : elements) {
    if (e.name == "a") {
      links.push_back(e);
    } else if (e.name == "input") {
      EXPECT_EQ("kept", e.attributes.at("value"));
    }
  }
  ASSERT_EQ(2u, links.size());
  EXPECT_EQ("https://x.example/?a=1&b=\"2\"", links[0].attributes.at("href"));
  EXPECT_EQ("_blank", links[0].attributes.at("target"));
  EXPECT_EQ("noopener noreferrer", links[0].attributes.at("rel"));
  EXPECT_EQ(0u, links[1].attributes.count("target"));
  EXPECT_NE(std::string::npos, body.document.find("<o:p></o:p>"));
  EXPECT_NE(std::string::npos,
            body.document.find("<pre>&lt;b&gt;shown&lt;/b&gt;</pre>"));
}

// A safe document is safe already: the rewriting changes nothing more.
// Escaping that lost or doubled anything would show here.
TEST(SafeBody, IsAFixedPoint) {
  const char* const bodies[] = {
      "<p title='a\"b&amp;c&nbsp;d'>x &lt; y &amp;&amp; z</p>",
      "<style>p::before{content:\"</p>\"}</style><p>x",
      "<table><tr><td style=\"font-family:'A B'\">1<td>2</table>",
      "<pre>\n\nx</pre><textarea>\n\ny</textarea>",
      "<ul><li>a<li>b</ul><div><span>c</div>",
  };
  for (const char* html : bodies) {
    SCOPED_TRACE(html);
    const std::string once = safeBodyDocument(html, InlineParts()).document;
    EXPECT_EQ(once, safeBodyDocument(once, InlineParts()).document);
  }
}

}  // namespace
}  // namespace kivconvert
