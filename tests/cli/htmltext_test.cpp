// Readable text from HTML bodies.

#include "cli/htmltext.h"

#include <string>

#include <gtest/gtest.h>

#include "message/textcodec.h"

namespace kivcli {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = htmlToText(c.html);
    EXPECT_EQ(c.expected, got);
    EXPECT_TRUE(kivmsg::isValidUtf8(got));
  }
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
}  // namespace kivcli
