// The bodies every output gives: which one stands for each body a message
// lacks, where it came from, and what a damaged RTF body costs. The HTML
// converted from RTF is the converter's (convert/rtfhtml.h): these tests
// hold to where it goes, not to what it looks like.

#include "reader/bodies.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/rtfhtml.h"
#include "kivmsg/property.h"
#include "message/tags.h"
#include "tests/message/msg_builder.h"
#include "tests/message/warning_checks.h"

namespace kivreader {
namespace {

using kivmsg::kIdBody;
using kivmsg::kIdHtml;
using kivmsg::kIdRtfCompressed;
using kivmsg::kTypeBinary;
using kivtest::Bytes;
using kivtest::compressedRtf;
using kivtest::MsgBuilder;
using kivtest::storedRtf;

// The \fromtext mark says this RTF wraps plain text, so its text is unwrapped (\par becomes a CR
// LF) and no HTML is made from it. The case cut short relies on the exact length of this string.
const std::string kFromText = "{\\rtf1\\ansi\\fromtext Rtf text words\\par}";
// The \fromhtml1 mark says the RTF wraps HTML. The tags sit in the \htmltag groups and the words
// outside them, so unwrapping gives <p>Rtf html words</p>, and the text body is then made from
// that HTML.
const std::string kFromHtml =
    "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <p>}Rtf html words"
    "{\\*\\htmltag </p>}}";
// Neither mark is present, so this RTF is a body in its own right: its text has to be rendered and
// its HTML converted.
const std::string kOwnRtf = "{\\rtf1\\ansi Rendered {\\b words}}";
// Taken from the converter itself, so a change in its markup does not break these tests. It must
// stay below kOwnRtf, since constants in one file are initialised in the order they are written.
const std::string kOwnHtml = kivconvert::htmlFromRtf(kOwnRtf).html;

// Takes its argument by value, so the caller's bytes stay as they were. The input needs its whole
// 16-byte header.
Bytes withCrcFlipped(Bytes rtf) {
  // The CRC is the last four bytes of the header, 12 to 15. Flipping one bit of it makes a sure
  // mismatch while the compressed contents stay whole, so everything still decodes.
  rtf[12] ^= 0x01;
  return rtf;
}

// The header and the first four runs of eight literals.
Bytes cutShort(Bytes rtf) {
  // Each run is a control byte and eight literals, nine bytes. Four runs give 32 characters: the
  // 21 of "{\rtf1\ansi\fromtext " and then the 11 of "Rtf text wo", which is the text the case
  // expects.
  rtf.resize(16 + 4 * 9);
  return rtf;
}

TEST(Bodies, TakesEachBodyAMessageLacksFromWhatItHasInOneOrder) {
  // The first fields are what the message stores and the later ones what must come out. A null
  // text or HTML leaves the property out altogether, which is not the same as storing an empty
  // one.
  struct Case {
    const char* what;
    const char* text;  // stored, or null
    const char* html;
    Bytes rtf;  // empty: none
    const char* textBody;
    BodySource textSource;
    const char* htmlBody;
    BodySource htmlSource;
    const char* warning;  // a piece of the one warning, or null for none
  };
  // Together the rows fix the order. Text is the stored one, then that of stored HTML, then that
  // of the RTF; HTML is the stored one, then the RTF's. In the first row the three-byte RTF would
  // raise a warning if it were read, as the row "nothing decodes" shows, so having none proves it
  // was left alone.
  const Case cases[] = {
      {"both stored: the RTF is not read", "plain", "<p>html</p>",
       Bytes{1, 2, 3}, "plain", BodySource::Stored, "<p>html</p>",
       BodySource::Stored, nullptr},
      {"text alone",
       "plain",
       nullptr,
       {},
       "plain",
       BodySource::Stored,
       "",
       BodySource::None,
       nullptr},
      {"HTML alone: its text",
       nullptr,
       "<p>Only <b>HTML</b></p>",
       {},
       "Only HTML\n",
       BodySource::StoredHtml,
       "<p>Only <b>HTML</b></p>",
       BodySource::Stored,
       nullptr},
      {"RTF made from text", nullptr, nullptr, compressedRtf(kFromText),
       "Rtf text words\r\n", BodySource::RtfText, "", BodySource::None,
       nullptr},
      {"RTF made from HTML: both", nullptr, nullptr, compressedRtf(kFromHtml),
       "Rtf html words\n", BodySource::RtfHtml, "<p>Rtf html words</p>",
       BodySource::RtfHtml, nullptr},
      {"RTF made from HTML beside stored text", "plain", nullptr,
       storedRtf(kFromHtml), "plain", BodySource::Stored,
       "<p>Rtf html words</p>", BodySource::RtfHtml, nullptr},
      {"RTF of its own: its text rendered, its HTML converted", nullptr,
       nullptr, storedRtf(kOwnRtf), "Rendered words", BodySource::RtfRendered,
       kOwnHtml.c_str(), BodySource::RtfConverted, nullptr},
      {"RTF of its own beside stored text", "plain", nullptr,
       compressedRtf(kOwnRtf), "plain", BodySource::Stored, kOwnHtml.c_str(),
       BodySource::RtfConverted, nullptr},
      {"RTF of its own beside stored HTML: not converted", nullptr,
       "<p>html</p>", storedRtf(kOwnRtf), "html\n", BodySource::StoredHtml,
       "<p>html</p>", BodySource::Stored, nullptr},
      {"stored HTML before the RTF's text", nullptr, "<p>html</p>",
       storedRtf(kFromText), "html\n", BodySource::StoredHtml, "<p>html</p>",
       BodySource::Stored, nullptr},
      {"a CRC that does not match loses nothing", nullptr, nullptr,
       withCrcFlipped(compressedRtf(kFromText)), "Rtf text words\r\n",
       BodySource::RtfText, "", BodySource::None,
       "property 10090102: the RTF body is damaged (CRC does not match its "
       "contents): what it decodes to is read"},
      {"cut short: what came before the cut", nullptr, nullptr,
       cutShort(compressedRtf(kFromText)), "Rtf text wo", BodySource::RtfText,
       "", BodySource::None, "cut off before the size its header gives"},
      {"nothing decodes: no body", "plain", nullptr, Bytes{1, 2, 3}, "plain",
       BodySource::Stored, "", BodySource::None,
       "(shorter than its 16-byte header): nothing of it can be read"},
      {"none",
       nullptr,
       nullptr,
       {},
       "",
       BodySource::None,
       "",
       BodySource::None,
       nullptr},
  };
  // With an empty conversion, the rows expecting kOwnHtml could not tell converted HTML from a
  // missing body.
  ASSERT_NE("", kOwnHtml);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    if (c.text != nullptr) {
      b.text("", kIdBody, c.text);
    }
    if (c.html != nullptr) {
      // The length stops before the terminating null, so the stored HTML holds the markup alone.
      b.streamValue(
          "", kIdHtml, kTypeBinary,
          Bytes(c.html, c.html + std::char_traits<char>::length(c.html)));
    }
    if (!c.rtf.empty()) {
      b.streamValue("", kIdRtfCompressed, kTypeBinary, c.rtf);
    }
    const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
    const Bodies bodies = messageBodies(loaded.message());
    EXPECT_EQ(c.textBody, bodies.text.text);
    EXPECT_EQ(c.textSource, bodies.text.source);
    EXPECT_EQ(c.htmlBody, bodies.html.text);
    EXPECT_EQ(c.htmlSource, bodies.html.source);
    if (c.warning == nullptr) {
      EXPECT_TRUE(bodies.warnings.empty())
          << ::testing::PrintToString(bodies.warnings);
    } else {
      // A failed ASSERT ends the whole test, so the rows after it are not run.
      ASSERT_EQ(1u, bodies.warnings.size());
      EXPECT_TRUE(kivtest::says(bodies.warnings,
                                kivmsg::WarningKind::RtfDamaged, c.warning))
          << ::testing::PrintToString(bodies.warnings);
    }
  }
}

// show and body print the text alone: the RTF's HTML is not made for them,
// whether it was made from HTML or is converted, but its damage is met as
// every other output meets it.
TEST(Bodies, TheTextAloneMakesNoHtmlButMeetsTheSameDamage) {
  // Two stored texts and two kinds of RTF make four combinations. The empty string stands for no
  // text property, which forces the text to come from the RTF.
  for (const char* stored : {"plain", ""}) {
    for (const std::string& rtf : {kFromHtml, kOwnRtf}) {
      SCOPED_TRACE(rtf + " beside \"" + stored + "\"");
      MsgBuilder b;
      if (*stored != '\0') {
        b.text("", kIdBody, stored);
      }
      // The flipped CRC gives every combination one warning without losing any content, so the two
      // views can be compared in full.
      b.streamValue("", kIdRtfCompressed, kTypeBinary,
                    withCrcFlipped(compressedRtf(rtf)));
      const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
      const Bodies both = messageBodies(loaded.message());
      const Bodies text = messageBodies(loaded.message(), Shown::Text);
      // Shows that the full view does have HTML in each combination, so a missing one below is due
      // to asking for the text alone.
      EXPECT_NE(BodySource::None, both.html.source);
      // Text made from HTML needs the HTML; the converted HTML never.
      EXPECT_EQ(*stored == '\0' && rtf == kFromHtml ? BodySource::RtfHtml
                                                    : BodySource::None,
                text.html.source);
      EXPECT_EQ(both.text.text, text.text.text);
      EXPECT_EQ(both.text.source, text.text.source);
      // Must hold before the first warning is indexed below.
      ASSERT_EQ(1u, text.warnings.size());
      EXPECT_EQ(kivtest::texts(both.warnings), kivtest::texts(text.warnings));
      EXPECT_EQ(kivmsg::WarningKind::RtfDamaged, text.warnings[0].kind);
    }
  }
}

// Pictures that a page cannot show are placeholders in the converted HTML,
// and one warning says how many and of what formats.
TEST(Bodies, SaysOnceHowManyPicturesOfWhichFormatsAreLeftOut) {
  struct Case {
    std::vector<std::string> formats;
    const char* says;  // null: no warning
  };
  // Every picture counts, but a format is named once, in the order first met: emf, wmf, emf is
  // three pictures of two formats. The last row has eleven pictures of ten formats, of which eight
  // are named before the dots.
  const Case cases[] = {
      {{}, nullptr},
      {{"emf"},
       "property 10090102: 1 picture of the RTF body in a format a page "
       "cannot show (emf) is left out of its HTML, a placeholder in its "
       "place"},
      {{"emf", "wmf", "emf"},
       "property 10090102: 3 pictures of the RTF body in a format a page "
       "cannot show (emf, wmf) are left out of its HTML, a placeholder in "
       "the place of each"},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "a", "i", "j"},
       "property 10090102: 11 pictures of the RTF body in a format a page "
       "cannot show (a, b, c, d, e, f, g, h, ...) are left out of its HTML, "
       "a placeholder in the place of each"},
  };
  for (const Case& c : cases) {
    // The sizes 0, 1, 3 and 11 differ, so the number alone tells which row failed.
    SCOPED_TRACE(c.formats.size());
    std::vector<kivmsg::Warning> warnings;
    raisePicturesLeftOut(warnings, c.formats);
    if (c.says == nullptr) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(1u, warnings.size());
    EXPECT_EQ(kivmsg::WarningKind::RtfPictureLeftOut, warnings[0].kind);
    EXPECT_EQ(c.says, warnings[0].text);
  }
}

// The view says what the converter left out, for the HTML alone: the text
// shown alone converts nothing and says nothing of it.
TEST(Bodies, SaysThePicturesTheConverterLeftOut) {
  // One EMF and one WMF picture, in RTF with neither \fromtext nor \fromhtml1, so that its HTML
  // goes through the converter.
  const std::string rtf =
      "{\\rtf1\\ansi Pictures {\\pict\\emfblip\\picw10\\pich10 0102}"
      "{\\pict\\wmetafile8\\picw10\\pich10 0304}\\par}";
  std::vector<kivmsg::Warning> expected;
  // The expected warning is built from the converter's own list, so the test holds to that list
  // being passed on, not to which formats are in it.
  raisePicturesLeftOut(expected, kivconvert::htmlFromRtf(rtf).picturesLeftOut);
  MsgBuilder b;
  // With text stored, the RTF is needed for the HTML alone.
  b.text("", kIdBody, "Pictures");
  b.streamValue("", kIdRtfCompressed, kTypeBinary, compressedRtf(rtf));
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
  const Bodies bodies = messageBodies(loaded.message());
  EXPECT_EQ(BodySource::RtfConverted, bodies.html.source);
  EXPECT_EQ(kivtest::texts(expected), kivtest::texts(bodies.warnings));
  // This RTF is undamaged, so once nothing is converted there is nothing left to warn of.
  EXPECT_TRUE(messageBodies(loaded.message(), Shown::Text).warnings.empty());
}

TEST(Bodies, GivesTheDamagedRtfAsItDecodesWithTheSameWords) {
  MsgBuilder b;
  b.streamValue("", kIdRtfCompressed, kTypeBinary,
                withCrcFlipped(compressedRtf(kOwnRtf)));
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
  const std::optional<DecompressedRtf> rtf = decompressedRtf(loaded.message());
  ASSERT_TRUE(rtf.has_value());
  // Only the CRC was changed, so the decoded bytes must equal the source in full.
  EXPECT_EQ(kOwnRtf, std::string(rtf->rtf.begin(), rtf->rtf.end()));
  const std::vector<kivmsg::Warning> said =
      messageBodies(loaded.message()).warnings;
  ASSERT_EQ(1u, rtf->warnings.size());
  EXPECT_EQ(kivtest::texts(said), kivtest::texts(rtf->warnings));
  EXPECT_EQ(kivmsg::WarningKind::RtfDamaged, rtf->warnings[0].kind);
  // A message without the RTF property gives no value at all, rather than an empty body with a
  // warning.
  MsgBuilder none;
  EXPECT_FALSE(decompressedRtf(kivtest::loadBuilt(none).message()));
}

}  // namespace
}  // namespace kivreader
