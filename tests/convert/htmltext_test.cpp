// Readable text from HTML bodies.

#include "convert/htmltext.h"

#include <string>

#include <gtest/gtest.h>

#include "convert/codec.h"

namespace kivconvert {
namespace {

TEST(HtmlToText, KeepsTheTextAndItsBlocks) {
  struct Case {
    const char* what;
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      {"paragraphs", "<p>One</p><p>Two</p>", "One\n\nTwo\n"},
      {"divs are lines", "<div>One</div><div>Two</div>", "One\nTwo\n"},
      {"line breaks", "a<br>b<BR/>c<br><br><br><br>d", "a\nb\nc\n\nd\n"},
      {"whitespace collapses", "<div>  lots \r\n of   space </div>",
       "lots of space\n"},
      {"inline tags vanish", "x <b>bold</b> <i>it</i>", "x bold it\n"},
      {"entities", "&lt;a&gt; &amp; &quot;q&quot; &#65;&#x42; &euro;",
       "<a> & \"q\" AB \xE2\x82\xAC\n"},
      {"nbsp is a space", "a&nbsp;b", "a b\n"},
      {"unknown entity stays", "&bogus; &", "&bogus; &\n"},
      {"bad numbers", "&#0; &#x110000;", "\xEF\xBF\xBD \xEF\xBF\xBD\n"},
      {"script, style, head",
       "<head><title>T</title></head><style>p{}"
       "</style><script>alert(1)</script>body",
       "body\n"},
      {"comment", "a<!-- hidden <p> -->b", "ab\n"},
      {"list items", "<ul><li>one<li>two</ul>after", "- one\n- two\n\nafter\n"},
      {"pre keeps lines", "<pre>a\n  b</pre>", "a\n  b\n"},
      {"unclosed tag", "text<a href=", "text\n"},
      {"unclosed script", "before<script>never closed", "before\n"},
      {"empty", "", ""},
      // What a parser gets right that a scanner does not.
      {"a > inside a quoted attribute", "<p title=\"a>b\">text</p>", "text\n"},
      {"markup inside a title is not text", "<title>a<b>c</title>body",
       "body\n"},
      {"markup inside xmp is text", "<xmp><b>x</b>\n</xmp>y",
       "<b>x</b>\n\ny\n"},
      {"table cells", "<table><tr><td>a<td>b<tr><td>c</table>after",
       "a b\nc\n\nafter\n"},
      {"invalid utf-8",
       "a\xFF\xC3"
       "b",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = htmlToText(c.html);
    EXPECT_EQ(c.expected, got);
    EXPECT_TRUE(isValidUtf8(got));
  }
  const std::string zeros = htmlToText(std::string("a\0b", 3));
  EXPECT_TRUE(isValidUtf8(zeros));
  EXPECT_EQ(std::string::npos, zeros.find('\0'));
}

TEST(HtmlToText, KeepsLinksReadable) {
  struct Case {
    const char* what;
    const char* html;
    const char* expected;
  };
  const Case cases[] = {
      {"the address after the words",
       "<a href=\"https://x.example/a?b=1&amp;c=2\">the site</a>.",
       "the site <https://x.example/a?b=1&c=2>.\n"},
      {"said once when the words are the address",
       "<a href=\"http://x.example/\">http://x.example/</a> and <a "
       "href=\"MAILTO:a@b.example\">a@b.example</a>",
       "http://x.example/ and a@b.example\n"},
      {"places in the page and parts of the message are not addresses",
       "<a href=\"#top\">up</a> <a href=\"cid:x\">x</a> <a "
       "href=\"javascript:go()\">go</a>",
       "up x go\n"},
      {"an image's words stay out",
       "<a href=\"http://x.example/\"><img "
       "alt=\"logo\" src=\"a.png\"></a>",
       "<http://x.example/>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.expected, htmlToText(c.html));
  }
}

TEST(HtmlToText, ShowsMarkupNestedPastTheLimitAsText) {
  std::string html;
  for (int i = 0; i < 100000; ++i) {
    html += "<div>";
  }
  html += "deep";
  const std::string text = htmlToText(html);
  EXPECT_NE(std::string::npos, text.find("<div><div>deep"));
  EXPECT_TRUE(isValidUtf8(text));
}

TEST(HtmlToText, StaysLinearOnManyUnclosedComments) {
  std::string html;
  for (int i = 0; i < 20000; ++i) {
    html += "<p>x &amp ";
  }
  html += "<!--";
  EXPECT_FALSE(htmlToText(html).empty());
}

}  // namespace
}  // namespace kivconvert
