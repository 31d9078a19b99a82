// The page around a message: the header block shows exactly the texts it
// was given, the body document arrives in its sandboxed frame exactly as
// made, and the page is under the policy before anything else.

#include "convert/htmlpage.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/codec.h"
#include "convert/htmlbody.h"
#include "tests/convert/html_query.h"

namespace kivconvert {
namespace {

using converttest::Element;
using converttest::elementsOf;
using converttest::firstNamed;

PageHeader hostileHeader() {
  PageHeader header;
  header.title = "<script>document.title='x'</script> & \"more\"";
  header.fields = {
      {"From", "\"Eve\" <eve@example.com>"},
      {"Subject", "</td></tr></table><img src=x onerror=alert(1)>"},
      {"To<b>", "a&amp;b \xFF"},
  };
  header.attachments = {{"\"><script>x</script>.pdf", 1536}, {"empty.txt", 0}};
  return header;
}

// The header block as the page shows it: the rows, the attachments.
void expectHeader(const std::vector<Element>& elements) {
  EXPECT_EQ("<script>document.title='x'</script> & \"more\"",
            firstNamed(elements, "title").text);
  std::vector<std::string> rows;
  std::vector<std::string> attachments;
  for (const Element& e : elements) {
    EXPECT_NE("script", e.name);
    EXPECT_NE("img", e.name);
    EXPECT_NE("b", e.name);
    if (e.name == "tr") {
      rows.push_back(e.text);
    } else if (e.name == "li") {
      attachments.push_back(e.text);
    }
  }
  const std::vector<std::string> expectedRows = {
      "From:\"Eve\" <eve@example.com>",
      "Subject:</td></tr></table><img src=x onerror=alert(1)>",
      "To<b>:a&amp;b \xEF\xBF\xBD"};
  EXPECT_EQ(expectedRows, rows);
  const std::vector<std::string> expectedAttachments = {
      "\"><script>x</script>.pdf (1.5 KB)", "empty.txt (0 bytes)"};
  EXPECT_EQ(expectedAttachments, attachments);
}

void expectPolicyFirst(const std::vector<Element>& elements) {
  ASSERT_GE(elements.size(), 4u);
  EXPECT_EQ("head", elements[1].name);
  EXPECT_EQ("utf-8", elements[2].attributes.at("charset"));
  EXPECT_EQ("Content-Security-Policy", elements[3].attributes.at("http-equiv"));
  EXPECT_EQ(kContentSecurityPolicy, elements[3].attributes.at("content"));
}

TEST(HtmlPage, FramesTheBodyExactlyAsMade) {
  const std::string body =
      safeBodyDocument(
          "<p title='a\"b'>x &amp;amp; &quot;y&quot; &lt;/iframe&gt;</p>"
          "<a href=\"http://x.example/?a=1&amp;b=2\">l</a>",
          InlineParts())
          .document;
  const std::string page = htmlPage(hostileHeader(), body);
  EXPECT_TRUE(isValidUtf8(page));
  const std::vector<Element> elements = elementsOf(page);
  expectPolicyFirst(elements);
  expectHeader(elements);
  int frames = 0;
  for (const Element& e : elements) {
    if (e.name == "iframe") {
      ++frames;
      EXPECT_EQ("", e.attributes.at("sandbox"));
      EXPECT_EQ(body, e.attributes.at("srcdoc"));
      EXPECT_EQ(0u, e.attributes.count("src"));
    }
  }
  EXPECT_EQ(1, frames);
}

TEST(HtmlPage, ShowsATextBodyAsItIs) {
  const std::string text = "\nfirst line kept\n  <b>not bold</b> &amp; \r\n";
  const std::vector<Element> elements =
      elementsOf(textPage(hostileHeader(), text));
  expectPolicyFirst(elements);
  expectHeader(elements);
  EXPECT_EQ("\nfirst line kept\n  <b>not bold</b> &amp; \n",
            firstNamed(elements, "pre").text);
}

TEST(HtmlPage, SaysSizesForReading) {
  struct Case {
    std::uint64_t bytes;
    const char* shown;
  };
  // Each step to the next unit is taken where the figure would round to
  // 1000, and each step from one decimal to none where it would round to
  // 10.0.
  const Case cases[] = {{0, "0 bytes"},
                        {1, "1 byte"},
                        {999, "999 bytes"},
                        {1000, "1.0 KB"},
                        {1536, "1.5 KB"},
                        {9949, "9.9 KB"},
                        {9950, "10 KB"},
                        {99949, "100 KB"},
                        {999499, "999 KB"},
                        {999500, "1.0 MB"},
                        {999949, "1.0 MB"},
                        {999999, "1.0 MB"},
                        {9949999, "9.9 MB"},
                        {9950000, "10 MB"},
                        {12345678, "12 MB"},
                        {999499999, "999 MB"},
                        {999500000, "1.0 GB"},
                        {5000000000ull, "5.0 GB"},
                        {999499999999ull, "999 GB"},
                        {999500000000ull, "1.0 TB"},
                        {999500000000000ull, "1.0 PB"},
                        {999500000000000000ull, "1.0 EB"},
                        {18446744073709551615ull, "18 EB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(c.shown, readableSize(c.bytes));
  }
}

}  // namespace
}  // namespace kivconvert
