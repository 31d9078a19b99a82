// RTF bodies as HTML: a small document for each construct, checked on the
// tree the HTML parser builds from the output; damaged and hostile RTF,
// which must still give well-formed, bounded HTML; and every RTF body of
// the corpus that is RTF of its own, whose page must say what its plain
// rendering says and show the formatting its RTF holds.

#include "convert/rtfhtml.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/codec.h"
#include "convert/htmlbody.h"
#include "convert/htmltext.h"
#include "convert/rtfbody.h"
#include "kivmsg/message.h"
#include "testing/html_balance.h"
#include "tests/convert/html_query.h"
#include "tests/message/msg_builder.h"

namespace kivconvert {
namespace {

using converttest::Element;
using converttest::elementsOf;

// What a page must hold: elements named `element` (whose `attribute`
// contains `contains`, where one is given) whose text, all of it joined in
// document order, is `text`.
struct Holds {
  // An entry with only an element name asks just that such an element exists, as {"br"} does.
  const char* element;
  const char* attribute = nullptr;
  // Must be set whenever `attribute` is, because joinedText() then passes it to find().
  const char* contains = nullptr;
  // Left null, the text is not compared and finding one matching element is enough.
  const char* text = nullptr;
};

std::string joinedText(const std::vector<Element>& elements, const Holds& holds,
                       std::size_t& count) {
  // An element's text includes that of the elements inside it, so nested matches are counted
  // twice. For the nested list, the outer `li` gives "1.\tone" with the inner item's text, the
  // inner `li` gives its own text again, and then comes "2.\ttwo".
  std::string text;
  count = 0;
  for (const Element& e : elements) {
    if (e.name != holds.element) {
      continue;
    }
    if (holds.attribute != nullptr) {
      const auto value = e.attributes.find(holds.attribute);
      // The test for end() comes first, so that the value is only read when the element has the
      // attribute.
      if (value == e.attributes.end() ||
          value->second.find(holds.contains) == std::string::npos) {
        continue;
      }
    }
    // Counted apart from the text, because elements such as `br` and `img` match while adding no
    // text.
    ++count;
    text += e.text;
  }
  return text;
}

struct Fixture {
  const char* construct;
  std::string rtf;
  std::vector<Holds> holds;
  std::vector<std::string> absent = {};  // text the page must not show
};

// In the table fixture, `b` starts a horizontal merge (\clmgf, then \clmrg) and becomes one cell
// with colspan 2, from 1440 to 4320: 2880 twips, or 144pt. The second row's `d` covers the same
// span without a merge, so the entry for 144pt finds "bd". `v` starts a vertical merge that
// \clvmrg continues in the next row, hence rowspan 2.
std::vector<Fixture> fixtures() {
  // Sixteen bytes of picture data as 32 hex digits, just the start of a PNG file. That is enough
  // for the converter to write it as an image, while the shorter `89504e` in the last fixture is
  // reported as left out.
  const std::string png = "89504e470d0a1a0a0000000d49484452";
  // RTF lengths are in twips, twenty to a point: \li720 is 36pt and \fi-360 is -18pt. The margin
  // lists top, right, bottom and left, so \sb240, \ri360, \sa120 and \li720 give 12pt 18pt 6pt
  // 36pt. \fs counts half points, so 21 is 10.5pt, and the size is held between 1pt and 500pt. A
  // picture's goal width of 1440 is 72pt, which \picscalex50 halves to 36pt.
  return {
      {"paragraphs and breaks",
       "{\\rtf1 one\\par two\\line three\\sect four\\page five\\par}",
       {{"p", nullptr, nullptr, "onetwothreefourfive"}, {"br"}}},
      {"empty paragraphs keep their line",
       "{\\rtf1 a\\par\\par b\\par}",
       {{"p", nullptr, nullptr, "ab"}, {"br"}}},
      {"alignment",
       "{\\rtf1\\qc c\\par\\qr r\\par\\qj j\\par\\ql l\\par}",
       {{"p", "style", "text-align:center", "c"},
        {"p", "style", "text-align:right", "r"},
        {"p", "style", "text-align:justify", "j"}}},
      {"indents and spacing",
       "{\\rtf1\\li720\\ri360\\fi-360\\sb240\\sa120 x\\par}",
       {{"p", "style", "margin:12pt 18pt 6pt 36pt;text-indent:-18pt", "x"}}},
      {"\\pard resets the paragraph",
       "{\\rtf1\\qc\\li720 a\\par\\pard b\\par}",
       {{"p", "style", "margin:0pt 0pt 0pt 0pt;white-space", "b"}}},
      {"character formatting",
       "{\\rtf1 {\\b B}{\\i I}{\\ul U}{\\uld D}{\\uldb W}{\\strike S}"
       "{\\sub 2}{\\super 3}}",
       {{"b", nullptr, nullptr, "B"},
        {"i", nullptr, nullptr, "I"},
        {"u", nullptr, nullptr, "UDW"},
        {"u", "style", "dotted", "D"},
        {"u", "style", "double", "W"},
        {"s", nullptr, nullptr, "S"},
        {"sub", nullptr, nullptr, "2"},
        {"sup", nullptr, nullptr, "3"}}},
      {"groups, \\b0, \\ulnone and \\plain scope formatting",
       "{\\rtf1 {\\b one {\\i two} three\\b0  four}{\\ul u\\ulnone  n}"
       "\\b\\i x\\plain  y}",
       {{"b", nullptr, nullptr, "one two threex"},
        {"i", nullptr, nullptr, "twox"},
        {"u", nullptr, nullptr, "u"},
        {"p", nullptr, nullptr, "one two three fouru nx y"}}},
      {"capitals",
       "{\\rtf1 {\\caps up}{\\scaps small}}",
       {{"span", "style", "text-transform:uppercase", "up"},
        {"span", "style", "font-variant:small-caps", "small"}}},
      {"fonts from the font table",
       "{\\rtf1\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}"
       "{\\f1\\froman{\\*\\panose 0202}Times New Roman;}{\\f2\\fnil Evil'\"<;}"
       "}\\f0 a\\f1 b\\f2 c}",
       {{"span", "style", "font-family:'Arial',sans-serif", "a"},
        {"span", "style", "font-family:'Times New Roman',serif", "b"},
        {"span", "style", "font-family:'Evil\\27 \\22 \\3c '", "c"}},
       {"0202", "Arial", "Times"}},
      {"sizes in points, absurd ones held",
       "{\\rtf1\\fs21 a\\fs99999999 b\\fs-4 c}",
       {{"span", "style", "font-size:10.5pt", "a"},
        {"span", "style", "font-size:500pt", "b"},
        {"span", "style", "font-size:1pt", "c"}}},
      {"colours from the colour table",
       "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;\\red0\\green255\\blue0;}"
       "\\cf1 red\\cf0  auto {\\highlight2 marked}{\\cb2 back}\\cf99  far}",
       {{"span", "style", "color:#ff0000", "red"},
        {"span", "style", "background-color:#00ff00", "markedback"},
        {"p", nullptr, nullptr, "red auto markedback far"}}},
      {"bulleted list from \\pn",
       "{\\rtf1{\\pntext\\'B7\\tab}{\\*\\pn\\pnlvlblt{\\pntxtb\\'B7}}"
       "\\fi-360\\li720 one\\par{\\pntext\\'B7\\tab}{\\*\\pn\\pnlvlblt}two\\par"
       "\\pard after\\par}",
       {{"ul", nullptr, nullptr, "\xC2\xB7\tone\xC2\xB7\ttwo"},
        {"li", nullptr, nullptr, "\xC2\xB7\tone\xC2\xB7\ttwo"},
        {"p", nullptr, nullptr, "\xC2\xB7\tone\xC2\xB7\ttwoafter"}}},
      {"numbered and nested lists from \\ls and \\listtext",
       "{\\rtf1\\pard\\ls1\\ilvl0{\\listtext 1.\\tab}one\\par"
       "\\pard\\ls1\\ilvl1{\\listtext\\'B7\\tab}inner\\par"
       "\\pard\\ls1\\ilvl0{\\listtext 2.\\tab}two\\par}",
       {{"ol", nullptr, nullptr, "1.\tone\xC2\xB7\tinner2.\ttwo"},
        {"ul", nullptr, nullptr, "\xC2\xB7\tinner"},
        {"li", nullptr, nullptr,
         "1.\tone\xC2\xB7\tinner\xC2\xB7\tinner2.\ttwo"}}},
      {"tables with widths, merges and borders",
       "{\\rtf1\\trowd\\clbrdrt\\brdrs\\cellx1440\\clmgf\\cellx2880\\clmrg"
       "\\cellx4320\\clvmgf\\cellx5760\\pard\\intbl a\\cell b\\cell\\cell"
       " v\\cell\\row\\trowd\\cellx1440\\cellx4320\\clvmrg\\cellx5760\\pard"
       "\\intbl c\\cell d\\cell\\cell\\row\\pard after\\par}",
       {{"table", nullptr, nullptr, "abvcd"},
        {"tr", nullptr, nullptr, "abvcd"},
        {"td", "style", "width:72pt;border-top:1px solid", "a"},
        {"td", "colspan", "2", "b"},
        {"td", "rowspan", "2", "v"},
        {"td", "style", "width:144pt", "bd"},
        {"p", nullptr, nullptr, "abvcdafter"}}},
      {"hyperlinks and other fields",
       "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://example.com/\"}"
       "{\\fldrslt site}} {\\field{\\*\\fldinst HYPERLINK \\\\l \"here\"}"
       "{\\fldrslt place}} {\\field{\\*\\fldinst PAGE}{\\fldrslt 3}}"
       " {\\field{\\*\\fldinst HYPERLINK \"javascript:x\"}{\\fldrslt no}}}",
       {{"a", "href", "http://example.com/", "site"},
        {"a", "href", "#here", "place"},
        {"a", nullptr, nullptr, "siteplace"},
        {"p", nullptr, nullptr, "site place 3 no"}},
       {"HYPERLINK", "PAGE"}},
      {"PNG and JPEG pictures as data: images with their size",
       "{\\rtf1{\\pict\\pngblip\\picwgoal1440\\pichgoal720\\picscalex50 " +
           png + "}{\\pict\\jpegblip\\picw20\\pich10 ffd8ffe0}}",
       {{"img", "src", "data:image/png;base64,iVBORw0KGgo"},
        {"img", "style", "width:36pt;height:36pt"},
        {"img", "src", "data:image/jpeg;base64,/9j/4A=="},
        {"img", "style", "width:20px;height:10px"}},
       {"89504e"}},
      {"metafiles are left out, said so",
       "{\\rtf1 a{\\pict\\emfblip 0100}{\\pict\\wmetafile8 0100}b}",
       {{"span", "class", "kiv-picture-left-out",
         "[picture left out: EMF][picture left out: WMF]"}}},
      {"of Word's two pictures, the one meant to be shown",
       "{\\rtf1{\\*\\shppict{\\pict\\pngblip " + png +
           "}}{\\nonshppict{\\pict\\wmetafile8 0100}}}",
       {{"img", "src", "data:image/png"}}},
      {"text: \\u, \\uc, code pages, symbols",
       "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset204 Cyr;}}"
       "\\u8364?\\uc2\\u8364??x \\'e9 {\\f1\\'c4} a\\~b\\_c\\-d}",
       {{"p", nullptr, nullptr,
         "\xE2\x82\xAC\xE2\x82\xACx \xC3\xA9 \xD0\x94 "
         "a\xC2\xA0"
         "b\xE2\x80\x91"
         "cd"}}},
      {"hidden text and destinations that are not text",
       "{\\rtf1{\\info{\\title Title}}{\\stylesheet{\\s1 Heading;}}"
       "{\\*\\unknown secret}a{\\v hidden}b{\\*\\generator gen;}"
       "{\\pict\\pngblip 89504e}c}",
       {{"p", nullptr, nullptr, "ab[picture left out: PNG]c"}},
       {"89504e", "Title", "Heading", "secret", "hidden", "gen"}},
  };
}

TEST(RtfHtml, EachConstructGivesItsStructure) {
  // The vector that fixtures() returns is bound to the loop and lives until it ends, so the
  // references into it stay valid.
  for (const Fixture& fixture : fixtures()) {
    SCOPED_TRACE(fixture.construct);
    const RtfHtml result = htmlFromRtf(fixture.rtf);
    // Adds the page to each failure below, since an entry that finds nothing says little without
    // it.
    SCOPED_TRACE(result.html);
    // Checked on the raw output, because an HTML parser repairs unbalanced tags and the tree alone
    // would hide them.
    EXPECT_TRUE(kivtest::tagsBalance(result.html));
    const std::vector<Element> elements = elementsOf(result.html);
    for (const Holds& holds : fixture.holds) {
      std::size_t count = 0;
      const std::string text = joinedText(elements, holds, count);
      // Without this, an entry with no text to compare would pass even when no element matched.
      EXPECT_GT(count, 0u) << "<" << holds.element << "> "
                           << (holds.contains ? holds.contains : "");
      if (holds.text != nullptr) {
        EXPECT_EQ(holds.text, text) << "<" << holds.element << ">";
      }
    }
    // Looks at the text of the body and not at the markup: a font name such as Arial belongs in a
    // style attribute but must not be readable on the page.
    const std::string body = converttest::firstNamed(elements, "body").text;
    for (const std::string& absent : fixture.absent) {
      EXPECT_EQ(std::string::npos, body.find(absent)) << absent;
    }
  }
}

TEST(RtfHtml, PicturesLeftOutAreCountedByFormat) {
  // Six pictures, five names: the one in the \v group is hidden text and is not reported. A \pict
  // without a format word counts as "unknown", and the PNG is left out because its two bytes are
  // not the start of one.
  const RtfHtml result = htmlFromRtf(
      "{\\rtf1{\\pict\\emfblip 01}{\\pict\\wmetafile8 01}{\\pict\\dibitmap0 01}"
      "{\\pict 01}{\\pict\\pngblip 0102}{\\v{\\pict\\emfblip 01}}}");
  // The names come in document order. The extra parentheses keep the preprocessor from splitting
  // the macro's argument at the commas in the braces.
  EXPECT_EQ((std::vector<std::string>{"emf", "wmf", "dib", "unknown", "png"}),
            result.picturesLeftOut);
  // One note covers all the pictures, not one for each.
  ASSERT_EQ(1u, result.notes.size());
  EXPECT_NE(std::string::npos, result.notes[0].find("not"));
}

// What the sanitizer keeps of the page is what the page shows: styles,
// data: images and links pass through it.
TEST(RtfHtml, SurvivesTheSanitizer) {
  const RtfHtml result = htmlFromRtf(
      "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\qc{\\b\\cf1 x}"
      "{\\field{\\*\\fldinst HYPERLINK \"https://example.com/\"}{\\fldrslt l}}"
      "{\\pict\\pngblip\\picwgoal1440 89504e470d0a1a0a00}"
      "\\trowd\\clbrdrb\\brdrs\\cellx1440\\intbl c\\cell\\row}");
  // The page is given no inline parts: its picture carries its own bytes in a data: address and
  // needs none.
  const SafeBody safe = safeBodyDocument(result.html, InlineParts());
  EXPECT_EQ(0u, safe.blocked);
  const std::vector<Element> before = elementsOf(result.html);
  const std::vector<Element> after = elementsOf(safe.document);
  // Compares the first element of each name before and after, attribute by attribute, so a style
  // that is rewritten fails just as one that is removed does.
  for (const char* name : {"p", "b", "span", "a", "img", "td"}) {
    SCOPED_TRACE(name);
    const Element original = converttest::firstNamed(before, name);
    const Element kept = converttest::firstNamed(after, name);
    for (const auto& [attribute, value] : original.attributes) {
      // Asks count() first because at() throws on a missing key; a lost attribute then shows as
      // "(dropped)" in the failure.
      EXPECT_EQ(value, kept.attributes.count(attribute) != 0
                           ? kept.attributes.at(attribute)
                           : std::string("(dropped)"))
          << attribute;
    }
  }
}

struct Damage {
  const char* what;
  std::string rtf;
  const char* text;  // what the page still says, or nullptr
};

std::vector<Damage> damages() {
  // Has no \rtf1 header and closes none of its 100000 groups, yet the word at the bottom must
  // still reach the page.
  const std::string deep = std::string(100000, '{') + "\\b deep";
  // One row definition with 2000 cells, then 2000 rows that each fill only the first. The input is
  // about 53000 bytes, so the size check allows some 2.1 million bytes of HTML; writing out each
  // defined cell in each row would make 4 million cells and go far past that.
  std::string manyCells = "{\\rtf1\\trowd";
  for (int i = 0; i < 2000; ++i) {
    manyCells += "\\cellx" + std::to_string(i);
  }
  for (int i = 0; i < 2000; ++i) {
    manyCells += "\\intbl x\\cell\\row";
  }
  // Cut or false syntax may cost its own bytes but not the text before it: "text\'4" still says
  // "text". \bin3 skips `{}}` as data, so `b` is still inside the document's group, while the
  // count of 999999 runs to the end of the input and leaves just `a`. Text after the document's
  // closing brace is not read. Rows without text are checked only for balance, encoding and size.
  return {
      {"unbalanced: groups left open", "{\\rtf1{\\b open{\\i more", "openmore"},
      {"unbalanced: more ends than starts", "{\\rtf1 a}}}} b", "a"},
      {"a control word cut at the end", "{\\rtf1 text\\b", "text"},
      {"an escape cut at the end", "{\\rtf1 text\\'4", "text"},
      {"\\u cut at the end", "{\\rtf1 text\\u", "text"},
      {"a backslash at the end", "{\\rtf1 text\\", "text"},
      {"huge \\fs, \\li, \\cellx",
       "{\\rtf1\\fs2147483647\\li99999999999"
       "\\sb-99999\\trowd\\cellx-5\\cellx99999999\\intbl a\\cell b\\cell\\row}",
       "ab"},
      {"\\bin with a lying length", "{\\rtf1 a{\\pict\\pngblip\\bin999999 xy",
       "a"},
      {"\\bin in text", "{\\rtf1 a\\bin3 {}}b}", "ab"},
      {"pictures with odd hex", "{\\rtf1{\\pict\\pngblip 89504e470d0a1a0a0}x}",
       "x"},
      {"pictures with no hex at all", "{\\rtf1{\\pict\\jpegblip zz}x}",
       "[picture left out: JPEG]x"},
      {"nesting past the limit", deep, "deep"},
      {"a table of many cells", manyCells, nullptr},
      {"a cell outside any table", "{\\rtf1 a\\cell b\\row c\\nestcell}",
       "abc"},
      {"a cell after a list item, outside any table",
       "{\\rtf1\\ls1{\\listtext 1.}a\\cell b\\row}", "1.ab"},
      {"a table never ended", "{\\rtf1\\trowd\\cellx10\\intbl a\\cell b", "ab"},
      {"a link across paragraphs, never ended",
       "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://x/\"}{\\fldrslt a\\par "
       "b",
       "ab"},
      {"fields in fields",
       "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"http://a/\"}"
       "{\\fldrslt {\\field{\\*\\fldinst HYPERLINK \"http://b/\"}{\\fldrslt x}}"
       "}}}",
       "x"},
      {"a list marker never closed", "{\\rtf1\\ls1{\\listtext 1.", "1."},
      {"list levels out of range",
       "{\\rtf1\\ls1\\ilvl99 a\\par\\ilvl-3 b\\par}", "ab"},
      {"not RTF", "plain text, <b>not</b> RTF & more", nullptr},
      {"invalid UTF-8 in the font table and text",
       "{\\rtf1{\\fonttbl{\\f0\\fcharset65 \xFF\xFE;}}\\f0 \xC3 \\'ff}",
       nullptr},
  };
}

TEST(RtfHtml, DamageGivesWellFormedBoundedHtml) {
  for (const Damage& damage : damages()) {
    SCOPED_TRACE(damage.what);
    const RtfHtml result = htmlFromRtf(damage.rtf);
    // Prints just the start, as a page made from the larger inputs would flood the log.
    EXPECT_TRUE(kivtest::tagsBalance(result.html))
        << result.html.substr(0, 400);
    EXPECT_TRUE(isValidUtf8(result.html));
    // The fixed 200 bytes leave room for the page's frame around tiny input; the factor covers
    // markup, which can be much longer than the control words that cause it. For the 13 bytes of
    // "{\rtf1 text\b" the limit is 720.
    EXPECT_LE(result.html.size(), 40 * damage.rtf.size() + 200);
    if (damage.text != nullptr) {
      const std::vector<Element> elements = elementsOf(result.html);
      EXPECT_EQ(damage.text, converttest::firstNamed(elements, "body").text);
    }
  }
}

TEST(RtfHtml, DamageIsNoted) {
  EXPECT_FALSE(htmlFromRtf("{\\rtf1{\\b open").notes.empty());
  EXPECT_FALSE(htmlFromRtf("no rtf").notes.empty());
  // Seventeen hex digits: eight whole bytes and half of a ninth. The odd digit has to be noted.
  EXPECT_FALSE(
      htmlFromRtf("{\\rtf1{\\pict\\pngblip 89504e470d0a1a0a0}}").notes.empty());
  // The counterpart of the lines above: sound input must give no note, or the notes would tell
  // nothing.
  EXPECT_TRUE(htmlFromRtf("{\\rtf1 fine\\par}").notes.empty());
  // Empty input gives an empty string and not a page with an empty body.
  EXPECT_TRUE(htmlFromRtf("").html.empty());
}

// White space as one space, no-break spaces as spaces, none at the ends.
std::string collapsed(const std::string& text) {
  std::string out;
  // Remembers white space instead of writing it. It is written only when another character follows
  // and something is already in `out`, which trims both ends: " a\t\r\nb " becomes "a b".
  bool space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // On the last byte compare() sees a shorter piece, which cannot match, so nothing is read past
    // the end.
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
      space = true;
      // Steps over the second byte of the no-break space; the loop steps over the first.
      ++i;
    } else if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
               text[i] == '\n' || text[i] == '\0') {
      space = true;
    } else {
      if (space && !out.empty()) {
        out += ' ';
      }
      space = false;
      out += text[i];
    }
  }
  return out;
}

std::size_t countNamed(const std::vector<Element>& elements, const char* name) {
  std::size_t n = 0;
  for (const Element& e : elements) {
    n += e.name == name;
  }
  return n;
}

TEST(RtfHtmlCorpus, EveryRtfOnlyBodyConvertsToItsTextWithItsFormatting) {
  namespace fs = std::filesystem;
  std::vector<kivmsg::LoadResult> loaded;
  const std::vector<kivtest::MessageOfFile> messages = kivtest::messagesOfFiles(
      (fs::path(KIVMSG_CORPUS_DIR) / "msg").string(), loaded);
  // Without a corpus the test is skipped and not failed, so the other tests can run where there is
  // none.
  if (messages.empty()) {
    GTEST_SKIP() << "no corpus at " << KIVMSG_CORPUS_DIR
                 << "/msg (set KIVMSG_CORPUS_DIR)";
  }
  int converted = 0;
  int withTables = 0;
  int withLists = 0;
  int withLinks = 0;
  int withPictures = 0;
  for (const kivtest::MessageOfFile& m : messages) {
    if (m.message->rtfCompressed.empty()) {
      continue;
    }
    const kivmsg::RtfResult rtf = m.message->rtf();
    const std::string rtfText(rtf.rtf.begin(), rtf.rtf.end());
    // RTF that wraps HTML is passed over, since its body is the HTML it was made from. Bodies made
    // from plain text stay in, along with other RTF.
    if (rtfBodyKind(rtfText) == RtfBodyKind::FromHtml) {
      continue;
    }
    SCOPED_TRACE(m.file);
    ++converted;
    const RtfHtml result = htmlFromRtf(rtfText);
    EXPECT_TRUE(result.notes.empty()) << result.notes.front();
    EXPECT_TRUE(kivtest::tagsBalance(result.html));
    EXPECT_TRUE(isValidUtf8(result.html));
    // The page's lists show the RTF's own numbers, which the text has;
    // read as blocks, they are not numbered again.
    std::string blocks = result.html;
    // Turns list elements into `div`. An opening tag is matched without its `>`, so its attributes
    // stay: `<ol style=...>` becomes `<div style=...>`. The closing tag is replaced whole.
    for (const char* list : {"ul", "ol", "li"}) {
      for (const std::string& tag :
           {"<" + std::string(list), "</" + std::string(list) + ">"}) {
        // The search goes on from the place just replaced. That ends, because neither `<div` nor
        // `</div>` contains a tag being looked for.
        for (std::size_t at = blocks.find(tag); at != std::string::npos;
             at = blocks.find(tag, at)) {
          blocks.replace(at, tag.size(), tag[1] == '/' ? "</div>" : "<div");
        }
      }
    }
    // Two separate paths from the same RTF must say the same words. Both sides are collapsed
    // because they may lay out white space differently around cells, paragraphs and breaks.
    EXPECT_EQ(collapsed(bodyFromRtf(rtfText).text),
              collapsed(htmlToText(blocks)));
    const std::vector<Element> elements = elementsOf(result.html);
    // A plain search of the RTF source. It only decides which elements to demand, so words it does
    // not find demand nothing.
    const auto has = [&](const char* word) {
      return rtfText.find(word) != std::string::npos;
    };
    // The byte after the word is part of the search, so that \b0, \bin, \blue and \bullet are not
    // taken for bold. The same holds for \i below, with words such as \intbl and \ilvl.
    if (has("\\b\\") || has("\\b ")) {
      EXPECT_GT(countNamed(elements, "b"), 0u) << "bold";
    }
    if (has("\\i\\") || has("\\i ")) {
      EXPECT_GT(countNamed(elements, "i"), 0u) << "italic";
    }
    if (has("\\trowd")) {
      EXPECT_GT(countNamed(elements, "table"), 0u);
      ++withTables;
    }
    if (has("\\pntext") || has("\\listtext")) {
      EXPECT_GT(countNamed(elements, "ul") + countNamed(elements, "ol"), 0u);
      ++withLists;
    }
    // Finds http and https addresses; mailto: links and links within the document do not count
    // here.
    if (has("HYPERLINK \"http")) {
      EXPECT_GT(countNamed(elements, "a"), 0u);
      ++withLinks;
    }
    if (has("\\pngblip") || has("\\jpegblip")) {
      EXPECT_GT(countNamed(elements, "img"), 0u);
      ++withPictures;
    }
  }
  std::printf(
      "[ corpus   ] %d RTF-only bodies as HTML: %d with tables, %d with lists, "
      "%d with links, %d with pictures\n",
      converted, withTables, withLists, withLinks, withPictures);
  // Guards against a corpus that has messages but no RTF body of this kind, where the loop would
  // have checked nothing.
  EXPECT_GT(converted, 0);
}

}  // namespace
}  // namespace kivconvert
