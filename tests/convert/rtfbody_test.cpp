// Bodies out of RTF: each construct of the encapsulation and of plain RTF,
// from a table, and hostile input that must cost little and fail nothing.

#include "convert/rtfbody.h"

#include <string>

#include <gtest/gtest.h>

#include "convert/codec.h"
#include "convert/rtfreader.h"

namespace kivconvert {
namespace {

// A header that declares HTML, in code page `cp`, with font 1 in the
// Cyrillic character set.
std::string htmlRtf(const std::string& body, const std::string& cp = "1252") {
  return "{\\rtf1\\ansi\\ansicpg" + cp +
         "\\fromhtml1 \\deff0{\\fonttbl{\\f0\\fswiss Arial;}"
         "{\\f1\\fswiss\\fcharset204 Arial Cyr;}}"
         "{\\colortbl\\red0\\green0\\blue0;}\\uc1\\pard\\plain\\f0 " +
         body + "}";
}

std::string plainRtf(const std::string& body, const std::string& cp = "1252") {
  return "{\\rtf1\\ansi\\ansicpg" + cp +
         "\\deff0{\\fonttbl{\\f0\\fswiss Arial;}"
         "{\\f1\\fswiss\\fcharset204 Arial Cyr;}}\\pard\\plain " +
         body + "}";
}

struct Case {
  const char* what;
  std::string rtf;
  RtfBodyKind kind;
  std::string expected;
};

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  const RtfBody body = bodyFromRtf(c.rtf);
  EXPECT_EQ(describe(c.kind), std::string(describe(body.kind)));
  EXPECT_EQ(c.expected, body.text);
  EXPECT_TRUE(isValidUtf8(body.text));
  EXPECT_LE(body.text.size(), 3 * c.rtf.size());
}

TEST(BodyFromRtf, GivesBackTheHtmlItWasMadeFrom) {
  const RtfBodyKind html = RtfBodyKind::FromHtml;
  const Case cases[] = {
      {"tags and suppressed rtf",
       htmlRtf(
           "{\\*\\htmltag19 <html>}{\\*\\htmltag34 <body>}"
           "\\htmlrtf {\\b\\htmlrtf0 Hello\\htmlrtf \\par\\htmlrtf0}\\htmlrtf0"
           "{\\*\\htmltag116 <br>}\\htmlrtf \\line\\htmlrtf0 world"
           "{\\*\\htmltag58 </body>}"),
       html, "<html><body>Hello<br>world</body>"},
      {"htmlrtf is restored when its group ends",
       htmlRtf("{\\htmlrtf {\\htmlrtf0 a} b}c\\htmlrtf1 d\\htmlrtf0 e"), html,
       "ace"},
      {"a character reference kept in a tag, its rendering suppressed",
       htmlRtf("a{\\*\\htmltag84 &nbsp;}\\htmlrtf \\'a0\\htmlrtf0 b"), html,
       "a&nbsp;b"},
      {"suppressed rtf silences tags too",
       htmlRtf("\\htmlrtf {\\*\\htmltag84 <a>}x\\htmlrtf0 y"), html, "y"},
      {"escapes and line ends inside a tag",
       htmlRtf("{\\*\\htmltag241 <style>\\par p \\{ color: red \\}\\par"
               "\\tab a\\\\b</style>}"),
       html, "<style>\r\np { color: red }\r\n\ta\\b</style>"},
      {"other control words inside a tag are ignored",
       htmlRtf("{\\*\\htmltag <b\\b0 >}{\\*\\htmltag64}"), html, "<b>"},
      {"characters that a tag may spell as control words",
       htmlRtf("{\\*\\htmltag \\lquote\\rquote\\ldblquote\\rdblquote\\bullet"
               "\\endash\\emdash\\~\\_}"),
       html,
       "\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D\xE2\x80\xA2"
       "\xE2\x80\x93\xE2\x80\x94\xC2\xA0\xC2\xAD"},
      {"hex bytes in a tag use the document's code page",
       htmlRtf("{\\*\\htmltag <p title=\"\\'cf\\'f0\">}", "1251"), html,
       "<p title=\"\xD0\x9F\xD1\x80\">"},
      {"hex bytes in text use the font's code page, in a tag the document's",
       htmlRtf("{\\f1 \\'cf}{\\f1{\\*\\htmltag \\'cf}}\\'cf"), html,
       "\xD0\x9F\xC3\x8F\xC3\x8F"},
      {"a double-byte character in two escapes",
       htmlRtf("\\'82\\'a0{\\*\\htmltag \\'82\\'a0}", "932"), html,
       "\xE3\x81\x82\xE3\x81\x82"},
      {"utf-8 bytes in escapes", htmlRtf("\\'c3\\'a5", "65001"), html,
       "\xC3\xA5"},
      {"unicode escapes with their fallback skipped",
       htmlRtf("\\u1055?{\\*\\htmltag \\u1088?}"), html, "\xD0\x9F\xD1\x80"},
      {"the mhtml twin of a tag is not copied",
       htmlRtf("{\\*\\mhtmltag84 <img src=\"http://x/a.png\">}"
               "{\\*\\htmltag84 <img src=\"a.png\">}"),
       html, "<img src=\"a.png\">"},
      {"tables, fields and pictures of the rtf rendering stay out",
       htmlRtf("{\\*\\htmltag <p>}\\htmlrtf {\\field{\\*\\fldinst{HYPERLINK "
               "\"http://x\"}}{\\fldrslt\\ul link}}\\htmlrtf0 text"
               "{\\pict\\pngblip 89504e47}"),
       html, "<p>text"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(BodyFromRtf, GivesBackTheTextItWasMadeFrom) {
  const Case cases[] = {
      {"paragraphs, tabs and line breaks",
       "{\\rtf1\\ansi\\ansicpg1252\\fromtext \\deff0{\\fonttbl{\\f0\\fswiss "
       "Arial;}}{\\colortbl\\red0\\green0\\blue0;}\\uc1\\pard\\plain"
       "\\deftab360 \\f0\\fs20 Line one\\par Line\\tab two\\line three\\par\n}",
       RtfBodyKind::FromText, "Line one\r\nLine\ttwo\r\nthree\r\n"},
      {"escaped braces and backslashes",
       "{\\rtf1\\ansi\\fromtext a\\{b\\}c\\\\d}", RtfBodyKind::FromText,
       "a{b}c\\d"},
      {"a declaration past the header does not count",
       "{\\rtf1\\ansi\\a\\b\\c\\d\\e\\f\\g\\h\\i\\fromtext x}",
       RtfBodyKind::Rendered, "x"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(BodyFromRtf, RendersOtherRtfAsText) {
  const RtfBodyKind rendered = RtfBodyKind::Rendered;
  const Case cases[] = {
      {"tables of the header are skipped",
       "{\\rtf1\\ansi{\\fonttbl{\\f0 "
       "Arial;}}{\\colortbl;\\red0\\green0\\blue0;}"
       "{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}"
       "{\\*\\generator G;}text}",
       rendered, "text"},
      {"hex bytes in the document's code page", plainRtf("\\'b9\\'e6", "1250"),
       rendered, "\xC4\x85\xC4\x87"},
      {"hex bytes in the font's code page", plainRtf("{\\f1 \\'cf}\\'cf"),
       rendered, "\xD0\x9F\xC3\x8F"},
      {"plain letters in a code page that is not ascii underneath",
       "{\\rtf1\\ansi\\ansicpg65000 a+AOk-b}", rendered,
       "a\xC3\xA9"
       "b"},
      {"plain letters in a code page whose lower half is not all ascii",
       plainRtf("50%", "864"), rendered, "50\xD9\xAA"},
      {"hidden text and ignorable groups",
       plainRtf("a{\\v hidden}b{\\*\\bkmkstart x}c\\v d\\v0 e\\v f\\plain g"),
       rendered, "abceg"},
      {"field results, not field codes; a link's address after its words",
       plainRtf(
           "{\\field{\\*\\fldinst{HYPERLINK \"http://x.example/\"}}"
           "{\\fldrslt{\\ul link}}}, {\\field{\\fldinst PAGE}{\\fldrslt 1}}, "
           "{\\field{\\*\\fldinst HYPERLINK \"mailto:a@b.example\"}"
           "{\\fldrslt a@b.example}}, {\\field{\\*\\fldinst HYPERLINK "
           "\\\\l \"top\"}{\\fldrslt up}}, {\\field{\\*\\fldinst HYPERLINK "
           "\"http://y.example/\"}{\\fldrslt http://y.example/}}"),
       rendered,
       "link <http://x.example/>, 1, a@b.example, up, http://y.example/"},
      {"a link's scheme in any case; an unquoted address ends at white space",
       plainRtf("{\\field{\\*\\fldinst HYPERLINK \"MAILTO:a@b.example\"}"
                "{\\fldrslt a@b.example}}, {\\field{\\*\\fldinst HYPERLINK "
                "HTTPS://z.example/\t\\\\o \"tip\"}{\\fldrslt zed}}, "
                "{\\field{\\*\\fldinst HYPERLINK http://q.example/ "
                "\\\\o \"tip\"}{\\fldrslt q}}"),
       rendered,
       "a@b.example, zed <HTTPS://z.example/>, q <http://q.example/>"},
      {"pictures and object data",
       plainRtf("a{\\pict\\pngblip 89504e47}{\\object{\\objdata 0105}"
                "{\\result b}}"),
       rendered, "ab"},
      {"binary data is skipped by its count",
       plainRtf("a{\\pict\\bin3 {}}}b\\bin2 xyc"), rendered, "abc"},
      {"control words are told apart by every letter, at every length",
       // The last three differ from skipped words only inside their
       // letters, past the first eight or before the last eight; the
       // 40-letter word is cut to its first 32.
       plainRtf("{\\listoverridetable a}{\\colorschememapping b}c"
                "{\\listoverXidetable d}{\\colorschXmemapping e}"
                "{\\pikt f}{\\parr g}{\\tabs h}"
                "{\\aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa i}"),
       rendered, "cdefghi"},
      {"table cells and rows", plainRtf("a\\cell b\\cell\\row c"), rendered,
       "a\tb\t\r\nc"},
      {"fallback counts bytes, escapes and control words",
       plainRtf("\\uc2\\u1055 ab\\u1088\\'3f\\'3fc\\uc0\\u1089 d"), rendered,
       "\xD0\x9F\xD1\x80"
       "c\xD1\x81"
       "d"},
      {"a group ends the fallback", plainRtf("{\\uc5\\u1055 ab}cd"), rendered,
       "\xD0\x9F"
       "cd"},
      {"surrogate pairs join, lone halves are replaced",
       plainRtf("\\u-10179?\\u-8694?|\\u-10179?x|\\u-8694?"), rendered,
       "\xF0\x9F\x98\x8A|\xEF\xBF\xBDx|\xEF\xBF\xBD"},
      {"numbering text is shown, its definition is not",
       plainRtf("{\\*\\pn\\pnlvlblt{\\pntxtb\\'b7}}{\\pntext\\'b7\\tab}item"),
       rendered, "\xC2\xB7\titem"},
      {"special characters",
       plainRtf("\\emdash\\endash\\bullet\\lquote\\rquote\\~\\_\\-x\\\n"
                "y\\page z"),
       rendered,
       "\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xC2\xA0"
       "\xE2\x80\x91x\r\ny\r\nz"},
      {"text after the document's group is not read", "{\\rtf1 a}b{c}",
       rendered, "a"},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

TEST(BodyFromRtf, ToleratesDamageAndSaysSo) {
  struct Damage {
    const char* what;
    std::string rtf;
    std::string expected;
    const char* note;  // a word the note must hold, or nullptr for none
  };
  const std::string deep = "{\\rtf1 " + std::string(100000, '{') + "x" +
                           std::string(100000, '}') + "}";
  const Damage cases[] = {
      {"sound", "{\\rtf1 a}", "a", nullptr},
      {"not rtf", "plain words", "plain words", "begin"},
      {"groups left open", "{\\rtf1 a{\\b b", "ab", "open groups"},
      {"nesting past the limit", deep, "x", "deeper"},
      {"a count past the end", "{\\rtf1 a\\bin999999 xyz}", "a", "open groups"},
      {"parameters past 32 bits",
       "{\\rtf1 \\u99999999999999999999 a\\uc99999999999 \\u65 b}",
       "\xEF\xBF\xBD"
       "A",
       nullptr},
      {"broken escapes", "{\\rtf1 a\\'\\'g\\'4 b\\", "ag b", "open groups"},
      {"empty", "", "", "begin"},
  };
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    const RtfBody body = bodyFromRtf(c.rtf);
    EXPECT_EQ(c.expected, body.text);
    if (c.note == nullptr) {
      EXPECT_TRUE(body.notes.empty()) << body.notes.front();
    } else {
      ASSERT_EQ(1u, body.notes.size());
      EXPECT_NE(std::string::npos, body.notes.front().find(c.note))
          << body.notes.front();
    }
  }
}

TEST(RtfReader, EndsARunOfTextAtEachPlaceInAWord) {
  // Runs are searched sixteen bytes at a time: each byte that ends one, at
  // each place in the first two blocks, with text after it in the same
  // block.
  for (const char end : {'{', '}', '\\', '\r', '\n', '\0'}) {
    for (std::size_t length = 1; length < 33; ++length) {
      SCOPED_TRACE(length);
      const std::string run(length, 'a');
      const std::string rtf = run + end + std::string(17, 'z');
      RtfReader reader(rtf);
      const RtfToken token = reader.next();
      EXPECT_EQ(RtfToken::Text, token.kind) << int(end);
      EXPECT_EQ(run, token.text) << int(end);
    }
  }
}

// Takes the first run of text step() hands over.
struct RunTaker {
  std::string_view run;
  bool ascii = false;
  bool groupStart() { return true; }
  bool groupEnd() { return true; }
  bool controlWord(std::string_view, bool, std::int32_t) { return true; }
  bool controlSymbol(char) { return true; }
  bool hexByte(unsigned char) { return true; }
  bool text(std::string_view r, bool a) {
    run = r;
    ascii = a;
    return true;
  }
  bool binary(std::string_view) { return true; }
};

TEST(RtfReader, SaysARunIsAsciiFromItsOwnBytesOnly) {
  // A byte above 0x7F at each place of runs that end in the first, second
  // and third block, and one just after the run's end, in its last block,
  // which is no part of it.
  for (std::size_t length = 1; length < 40; ++length) {
    SCOPED_TRACE(length);
    const std::string tail = "}\xE9" + std::string(20, 'z');
    RunTaker clean;
    const std::string plain = std::string(length, 'a') + tail;
    RtfReader(plain).step(clean);
    EXPECT_EQ(length, clean.run.size());
    EXPECT_TRUE(clean.ascii);
    for (std::size_t at = 0; at < length; ++at) {
      std::string rtf = std::string(length, 'a') + tail;
      rtf[at] = '\x80';
      RunTaker taker;
      RtfReader(rtf).step(taker);
      EXPECT_EQ(length, taker.run.size()) << at;
      EXPECT_FALSE(taker.ascii) << at;
    }
  }
}

TEST(RtfReader, EndsAControlWordAtEachLength) {
  // Letters are searched sixteen at a time where sixteen bytes are left:
  // words of each length up to past two blocks, ended by each kind of
  // byte, with and without room for a whole block after the backslash.
  for (const std::string end : {"1", " ", "\\", "{", "@", "\x80"}) {
    for (std::size_t length = 1; length < 40; ++length) {
      for (const std::string& after : {std::string(), std::string(20, 'z')}) {
        SCOPED_TRACE(std::to_string(length) + " " + end + " " +
                     std::to_string(after.size()));
        std::string word(length, 'a');
        word[length - 1] = 'Z';
        const std::string rtf = "\\" + word + end + after;
        RtfReader reader(rtf);
        const RtfToken token = reader.next();
        ASSERT_EQ(RtfToken::ControlWord, token.kind);
        EXPECT_EQ(word.substr(0, RtfReader::MaxWordLength), token.word);
        EXPECT_EQ(end == "1", token.hasParameter);
      }
    }
  }
}

}  // namespace
}  // namespace kivconvert
