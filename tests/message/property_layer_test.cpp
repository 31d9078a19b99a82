// The property layer through the model: each property type, the stream
// layouts, the header sizes, the multi-valued forms and the named-property
// kinds, from files the fixture writer lays out byte by byte.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivmsg/message.h"
#include "message/tags.h"
#include "tests/message/msg_builder.h"
#include "tests/message/warning_checks.h"

namespace kivmsg {
namespace {

using kivtest::Bytes;
using kivtest::le;
using kivtest::MsgBuilder;

using Loaded = kivtest::LoadedImage;
using kivtest::loadBuilt;

// Copies the bit pattern into an integer first, so le() can put it out in little-endian order
// whatever the order of the host.
Bytes doubleBytes(double d) {
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return le(bits, 8);
}

// Gives 4 bytes; inlineValue() fills the other half of the value field with zeros.
Bytes floatBytes(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return le(bits, 4);
}

// Writes one property of each type with consecutive ids and reads them back in the same order, so
// both loops must start from the same id and step once per case.
TEST(PropertyLayer, DecodesEveryInlineType) {
  // A type fills either integer or real, and the other is expected to stay 0; both are checked in
  // each case.
  struct Case {
    const char* what;
    std::uint16_t type;
    Bytes value;
    std::int64_t integer;
    double real;
  };
  // Integers of 16 and 32 bits are sign-extended, so FE FF reads as -2, but an ErrorCode is not:
  // 0x8004010F stays positive. Currency and the two time types are expected raw, without scaling
  // or conversion.
  const Case cases[] = {
      {"Integer16, negative", kTypeInteger16, le(0xFFFE, 2), -2, 0},
      {"Integer32, negative", kTypeInteger32, le(0xFFFFFFFD, 4), -3, 0},
      {"Integer64", kTypeInteger64, le(0x0123456789ABCDEFull, 8),
       0x0123456789ABCDEFll, 0},
      {"ErrorCode, above 2^31", kTypeErrorCode, le(0x8004010F, 4), 0x8004010Fll,
       0},
      {"Boolean true", kTypeBoolean, le(1, 2), 1, 0},
      {"Boolean false", kTypeBoolean, le(0, 2), 0, 0},
      {"Currency", kTypeCurrency, le(std::uint64_t(-123456), 8), -123456, 0},
      {"Time", kTypeTime, le(0x01D0000000000000ull, 8), 0x01D0000000000000ll,
       0},
      {"Floating32", kTypeFloating32, floatBytes(1.5f), 0, 1.5},
      {"Floating64", kTypeFloating64, doubleBytes(-2.25), 0, -2.25},
      {"FloatingTime", kTypeFloatingTime, doubleBytes(43831.5), 0, 43831.5},
  };
  MsgBuilder b;
  std::uint16_t id = 0x6600;
  for (const Case& c : cases) {
    b.inlineValue("", id++, c.type, c.value);
  }
  const Loaded l = loadBuilt(b);
  ASSERT_TRUE(l.result.ok());
  EXPECT_TRUE(l.message().warnings.empty());
  id = 0x6600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Property* p = l.message().properties.find(id++, c.type);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(p->hasEntry);
    EXPECT_FALSE(p->hasStream);
    // The flags that inlineValue() writes into each entry.
    EXPECT_EQ(6u, p->flags);
    EXPECT_EQ(c.integer, p->integer);
    // An exact comparison is fine here, as 1.5, -2.25 and 43831.5 all have exact binary forms.
    EXPECT_EQ(c.real, p->real);
  }
}

// Each case stores a stream along with an entry that holds its size, and checks that the value
// comes from the stream.
TEST(PropertyLayer, ReadsStreamTypesFromTheirStreams) {
  // Text types are expected to fill text and leave bytes empty, the others the reverse, so a value
  // put in the wrong field fails the case.
  struct Case {
    const char* what;
    std::uint16_t type;
    Bytes stream;
    std::string text;
    Bytes bytes;
  };
  const Bytes guid = kivtest::guidBytes("00020329-0000-0000-c000-000000000046");
  // The first string is built with an explicit length because it holds zero bytes. In the second,
  // 3D D8 00 DE is the pair D83D DE00, which is U+1F600 or F0 9F 98 80 in UTF-8; the D83D left
  // alone at the end becomes U+FFFD, EF BF BD. Zeros at the end are dropped from strings but kept
  // in a Binary.
  const Case cases[] = {
      {"String, its terminator dropped",
       kTypeString,
       kivtest::bytes(std::string("H\0i\0\0\0", 6)),
       "Hi",
       {}},
      {"String with a surrogate pair and a lone one",
       kTypeString,
       {0x3D, 0xD8, 0x00, 0xDE, 0x3D, 0xD8},
       "\xF0\x9F\x98\x80\xEF\xBF\xBD",
       {}},
      {"String8 in the recorded code page",
       kTypeString8,
       {0xCF, 0xF0, 0xE8, 0x00},
       "\xD0\x9F\xD1\x80\xD0\xB8",
       {}},
      {"Binary, zero bytes kept", kTypeBinary, {0, 1, 0, 0}, "", {0, 1, 0, 0}},
      {"Guid", kTypeGuid, guid, "", guid},
      {"Object as a stream", kTypeObject, {7, 7}, "", {7, 7}},
  };
  MsgBuilder b;
  // Code page 1251 (Cyrillic): 3FFD is the strings' page; 3FDE, the
  // internet code page, is not.
  b.inlineValue("", kIdMessageCodepage, kTypeInteger32, le(1251, 4));
  // A Greek page beside the Cyrillic one: CF F0 E8 would read as other letters in it, so the
  // expected text shows which of the two was used.
  b.inlineValue("", kIdInternetCodepage, kTypeInteger32, le(1253, 4));
  std::uint16_t id = 0x6700;
  for (const Case& c : cases) {
    b.streamValue("", id++, c.type, c.stream);
  }
  const Loaded l = loadBuilt(b);
  ASSERT_TRUE(l.result.ok());
  EXPECT_TRUE(l.message().warnings.empty());
  // Also reported on the message, as the recorded page and not a fallback.
  EXPECT_EQ(1251u, l.message().codePage);
  EXPECT_TRUE(l.message().codePageRecorded());
  id = 0x6700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Property* p = l.message().properties.find(id++, c.type);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(p->hasEntry && p->hasStream);
    EXPECT_EQ(c.text, p->text);
    EXPECT_EQ(c.bytes, p->bytes);
  }
}

// Each writer's habit: Outlook records the message code page, or only the
// locale; writers that made the message from MIME leave the headers'
// charset; some record nothing. The internet code page is the HTML body's,
// and the text body's where an 8-bit page can hold it.
TEST(PropertyLayer, DecodesEightBitTextsInThePageTheyWereWrittenIn) {
  // The first seven fields are what goes into the file, the rest what the message must say: the
  // page chosen, the name of its source, and the three texts as UTF-8.
  struct Case {
    const char* what;
    std::int64_t messageCodePage;   // 3FFD; 0: not stored
    std::int64_t locale;            // 3FF1
    std::int64_t internetCodePage;  // 3FDE
    const char* headers;            // 007D as String8; null: none
    Bytes subject;                  // String8
    Bytes body;                     // 1000 as String8; empty: none
    Bytes html;                     // 1013 as Binary; empty: none
    std::uint32_t codePage;
    const char* from;
    const char* subjectText;
    const char* bodyText;
    const char* htmlText;
  };
  // The bytes are chosen so that the page shows in the result. E0 is U+03B0 in 1253, U+0430 in
  // 1251 and U+00E0 in 1252; 93 FA is one character in 932, and 93 alone is a quotation mark in
  // 1252. In the first case the subject therefore reads as CE B0, while the body and the HTML,
  // which go by the internet code page, read as D0 B0.
  const Case cases[] = {
      {"the message code page first",
       1253,
       1049,
       1251,
       "Content-Type: text/plain; charset=koi8-r\r\n",
       {0xE0},
       {0xE0},
       {0xE0},
       1253,
       "message",
       "\xCE\xB0",
       "\xD0\xB0",
       "\xD0\xB0"},
      {"else the locale's ANSI page",
       0,
       1041,
       0,
       nullptr,
       {0x93, 0xFA},
       {0x93, 0xFA},
       {},
       932,
       "locale",
       "\xE6\x97\xA5",
       "\xE6\x97\xA5",
       ""},
      {"a locale of Serbian in Cyrillic",
       0,
       0x0C1A,
       0,
       nullptr,
       {0xE0},
       {},
       {},
       1251,
       "locale",
       "\xD0\xB0",
       "",
       ""},
      {"a Unicode-only locale leaves it to the headers",
       0,
       1081,
       0,
       "Content-Type: text/plain; charset=\"windows-1251\"\r\n\r\n",
       {0xE0},
       {},
       {},
       1251,
       "headers",
       "\xD0\xB0",
       "",
       ""},
      {"else the headers' charset, on a folded line",
       0,
       0,
       0,
       "Subject: x\r\nContent-type: text/plain;\r\n\tCharset=ISO-8859-2\r\n"
       "\r\nContent-Type: text/html; charset=utf-8\r\n",
       {0xB1},
       {},
       {},
       28592,
       "headers",
       "\xC4\x85",
       "",
       ""},
      {"only the first header block counts",
       0,
       0,
       0,
       "Subject: x\r\n\r\nContent-Type: text/plain; charset=koi8-r\r\n",
       {0xE0},
       {},
       {},
       1252,
       "default",
       "\xC3\xA0",
       "",
       ""},
      {"ISO-8859-1 in the headers reads as windows-1252",
       0,
       0,
       0,
       "Content-Type: text/plain; charset=iso-8859-1\r\n",
       {0x93},
       {},
       {},
       1252,
       "headers",
       "\xE2\x80\x9C",
       "",
       ""},
      {"else 1252",
       0,
       0,
       0,
       nullptr,
       {0xE0},
       {0xE0},
       {0xE0},
       1252,
       "default",
       "\xC3\xA0",
       "\xC3\xA0",
       "\xC3\xA0"},
      {"an internet code page of UTF-8 beside an 8-bit body",
       0,
       1031,
       65001,
       nullptr,
       {0xF6},
       {0xF6},
       {0xC3, 0xA4},
       1252,
       "locale",
       "\xC3\xB6",
       "\xC3\xB6",
       "\xC3\xA4"},
      {"an internet code page of ISO-2022-JP beside an 8-bit body",
       0,
       1041,
       50220,
       nullptr,
       {0x93, 0xFA},
       {0x93, 0xFA},
       {0x1B, 0x24, 0x42, 0x46, 0x7C, 0x1B, 0x28, 0x42},
       932,
       "locale",
       "\xE6\x97\xA5",
       "\xE6\x97\xA5",
       "\xE6\x97\xA5"},
      {"an internet code page of 1251 beside a German locale",
       0,
       1031,
       1251,
       nullptr,
       {0xE0},
       {0xE0},
       {0xE0},
       1252,
       "locale",
       "\xC3\xA0",
       "\xD0\xB0",
       "\xD0\xB0"},
      {"an internet code page of ISO-8859-1 beside an 8-bit body",
       1252,
       0,
       28591,
       nullptr,
       {0x93},
       {0x93},
       {0x93},
       1252,
       "message",
       "\xE2\x80\x9C",
       "\xE2\x80\x9C",
       "\xE2\x80\x9C"},
      {"a message code page of UTF-16 is no 8-bit page",
       1200,
       1049,
       0,
       nullptr,
       {0xE0},
       {},
       {},
       1251,
       "locale",
       "\xD0\xB0",
       "",
       ""},
  };
  // A new builder for each case, since a property left from the case before would change which
  // source wins.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    const std::pair<std::uint16_t, std::int64_t> numbers[] = {
        {kIdMessageCodepage, c.messageCodePage},
        {kIdMessageLocaleId, c.locale},
        {kIdInternetCodepage, c.internetCodePage}};
    for (const auto& [id, value] : numbers) {
      // Zero means that the property is left out altogether, which is different from storing a
      // zero.
      if (value != 0) {
        b.inlineValue("", id, kTypeInteger32, le(std::uint64_t(value), 4));
      }
    }
    if (c.headers != nullptr) {
      // The terminator is not copied into the stream; streamValue() still counts it in the entry's
      // size.
      b.streamValue("", kIdTransportMessageHeaders, kTypeString8,
                    Bytes(c.headers, c.headers + std::strlen(c.headers)));
    }
    b.streamValue("", kIdSubject, kTypeString8, c.subject);
    if (!c.body.empty()) {
      b.streamValue("", kIdBody, kTypeString8, c.body);
    }
    if (!c.html.empty()) {
      b.streamValue("", kIdHtml, kTypeBinary, c.html);
    }
    // Recipients and attachments read their texts in their message's page.
    b.streamValue(kivtest::recipient(0), kIdDisplayName, kTypeString8,
                  c.subject);
    b.streamValue(kivtest::attachment(0), kIdAttachLongFilename, kTypeString8,
                  c.subject);
    const Loaded l = loadBuilt(b);
    const Message& m = l.message();
    EXPECT_TRUE(m.warnings.empty()) << ::testing::PrintToString(m.warnings);
    EXPECT_EQ(c.codePage, m.codePage);
    // Checks the source as well as the page: 1252 can come from the message, the locale, the
    // headers or the default, and the number alone would not tell them apart.
    EXPECT_STREQ(c.from, codePageSourceName(m.codePageSource));
    // Reported as stored even where the text body does not use it, as with 65001 beside an 8-bit
    // body. A case that stores none expects 0.
    EXPECT_EQ(std::uint32_t(c.internetCodePage), m.internetCodePage);
    EXPECT_EQ(c.subjectText, m.subject);
    EXPECT_EQ(c.bodyText, m.textBody);
    // The HTML follows the internet code page also where the text body cannot: in the ISO-2022-JP
    // case the escape sequence around 46 7C gives the same character as 93 FA does in the subject.
    EXPECT_EQ(c.htmlText, m.htmlBody);
    ASSERT_EQ(1u, m.recipients.size());
    EXPECT_EQ(c.subjectText, m.recipients[0].address.name);
    ASSERT_EQ(1u, m.attachments.size());
    EXPECT_EQ(c.subjectText, m.attachments[0].longName);
  }
}

// A recorded page that cannot be converted here: said, with the page the
// 8-bit texts were read with, where there are such texts; where none needs
// it, the message says the page it records, and no conversion is opened.
TEST(PropertyLayer, SaysWhichCodePageItsTextsWereReadWith) {
  // codePage is the page the message must report, recordedKept what codePageRecorded() must
  // return, and warned whether the warning must be there.
  struct Case {
    const char* what;
    std::int64_t recorded;
    std::vector<unsigned char> subject;  // String8; empty: a String subject
    std::uint32_t codePage;
    bool recordedKept;
    bool warned;
  };
  // With 12345 recorded, one 8-bit subject is enough to make the message report 1252, its
  // fallback, with a warning. Without such a text the number 12345 is reported as it is. Page 932
  // can be converted, so it stays and nothing is said.
  const Case cases[] = {
      {"no such page, an 8-bit text", 12345, {'a', 0x80}, 1252, false, true},
      // A page unknown here may not keep ASCII as it is.
      {"no such page, ASCII only", 12345, {'a', 'b'}, 1252, false, true},
      {"no such page, no 8-bit text", 12345, {}, 12345, true, false},
      {"an iconv page, no 8-bit text", 50220, {}, 50220, true, false},
      {"an iconv page, an 8-bit text", 932, {0x93, 0xFA}, 932, true, false},
  };
  // In this order: the first settles the decoder of 12345 that the thread
  // keeps, and what the third says must not hang on that.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.inlineValue("", kIdMessageCodepage, kTypeInteger32,
                  le(std::uint64_t(c.recorded), 4));
    if (c.subject.empty()) {
      // A String subject, one UTF-16 unit, keeps the message from having any 8-bit text at all.
      b.streamValue("", kIdSubject, kTypeString, {'s', 0});
    } else {
      b.streamValue("", kIdSubject, kTypeString8, c.subject);
    }
    const Loaded l = loadBuilt(b);
    ASSERT_TRUE(l.result.ok());
    EXPECT_EQ(c.codePage, l.message().codePage);
    // False once the fallback was used, although the file does hold a code page property.
    EXPECT_EQ(c.recordedKept, l.message().codePageRecorded());
    // Compared with the expected flag, so an unwanted warning fails a case just as a missing one
    // does.
    EXPECT_EQ(c.warned, kivtest::says(l.message().warnings,
                                      WarningKind::CodePageUnavailable,
                                      "cannot be converted here"))
        << ::testing::PrintToString(l.message().warnings);
  }
}

TEST(PropertyLayer, ReadsEachHeaderSizeWhereItBelongs) {
  // One Integer32 entry per storage: a header read with the wrong size
  // loses it or reads garbage in its place.
  MsgBuilder b;
  const std::string att = kivtest::attachment(0);
  const std::string inner = kivtest::embedded(att);
  // Each storage gets a value of its own, 11 to 55, so that an entry read from the wrong storage
  // shows up as the wrong number. Entries are 16 bytes: taking a header of 8 for one of 24 starts
  // the reading a whole entry early, and taking 24 for 32 half an entry.
  b.inlineValue("", 0x6601, kTypeInteger32, le(11, 4));
  // Four different roles but only three values: 5 and 6 tell the two next ids apart, and the
  // counts match the one recipient and one attachment added below.
  b.header("", 5, 6, 1, 1);
  b.inlineValue(kivtest::recipient(0), 0x6601, kTypeInteger32, le(22, 4));
  b.inlineValue(att, 0x6601, kTypeInteger32, le(33, 4));
  b.inlineValue(att, kIdAttachMethod, kTypeInteger32, le(5, 4));
  b.inlineValue(inner, 0x6601, kTypeInteger32, le(44, 4));
  // Both counts are 0 although a recipient follows; it must still be found, and without a warning,
  // so recipients are read from their storages and not from the count.
  b.header(inner, 7, 8, 0, 0);
  // Inserting at position 0 puts the embedded message's path in front, which makes this a
  // recipient of the inner message. Its property stream has the 8-byte header again.
  b.inlineValue(kivtest::recipient(0).insert(0, inner), 0x6601, kTypeInteger32,
                le(55, 4));
  const Loaded l = loadBuilt(b);
  const Message& m = l.message();
  EXPECT_TRUE(m.warnings.empty());
  EXPECT_EQ(11, m.properties.find(0x6601)->integer);
  EXPECT_EQ(5u, m.nextRecipientId);
  EXPECT_EQ(6u, m.nextAttachmentId);
  EXPECT_EQ(1u, m.recipientCount);
  EXPECT_EQ(1u, m.attachmentCount);
  ASSERT_EQ(1u, m.recipients.size());
  EXPECT_EQ(22, m.recipients[0].properties.find(0x6601)->integer);
  ASSERT_EQ(1u, m.attachments.size());
  EXPECT_EQ(33, m.attachments[0].properties.find(0x6601)->integer);
  ASSERT_NE(nullptr, m.attachments[0].message);
  // The embedded message must pass the same checks with its own header, whose ids 7 and 8 differ
  // from the outer 5 and 6.
  const Message& e = *m.attachments[0].message;
  EXPECT_TRUE(e.warnings.empty());
  ASSERT_NE(nullptr, e.properties.find(0x6601));
  EXPECT_EQ(44, e.properties.find(0x6601)->integer);
  EXPECT_EQ(7u, e.nextRecipientId);
  EXPECT_EQ(8u, e.nextAttachmentId);
  ASSERT_EQ(1u, e.recipients.size());
  EXPECT_EQ(55, e.recipients[0].properties.find(0x6601)->integer);
}

// Values of a fixed size lie one after another in a single stream, without a length stream; the
// number of values follows from the stream's size.
TEST(PropertyLayer, ReadsFixedMultiValuedTypesFromOneStream) {
  // integers and reals must both have one element per value, with zeros in the list that the type
  // does not use: the loop below checks the length of integers alone and then indexes both.
  struct Case {
    const char* what;
    std::uint16_t type;
    Bytes stream;
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
  };
  Bytes reals = doubleBytes(0.5);
  const Bytes more = doubleBytes(-4);
  reals.insert(reals.end(), more.begin(), more.end());
  // Twelve bytes of Integer32 make three values, and FF FF in the Integer16 stream must come out
  // as -1, sign-extended like a single value. The 16 bytes of reals split into 0.5 and -4.
  const Case cases[] = {
      {"Integer16", kTypeInteger16, {1, 0, 0xFF, 0xFF}, {1, -1}, {0, 0}},
      {"Integer32",
       kTypeInteger32,
       {2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0},
       {2, 3, 4},
       {0, 0, 0}},
      {"Time", kTypeTime, le(77, 8), {77}, {0}},
      {"Floating64", kTypeFloating64, reals, {0, 0}, {0.5, -4}},
  };
  MsgBuilder b;
  std::uint16_t id = 0x6800;
  for (const Case& c : cases) {
    // The multiple-value bit becomes part of the stream's name and of the entry's tag, and the
    // lookup below needs it as well.
    b.streamValue("", id++, kTypeMultiple | c.type, c.stream);
  }
  const Bytes guids =
      kivtest::guidBytes("00062002-0000-0000-c000-000000000046");
  Bytes twoGuids = guids;
  twoGuids.insert(twoGuids.end(), guids.begin(), guids.end());
  // Byte 16 is the first of the second GUID. Changing it makes the two differ, so a split at any
  // other place fails the checks at the end.
  twoGuids[16] = 0xAB;
  b.streamValue("", 0x6810, kTypeMultiple | kTypeGuid, twoGuids);
  const Loaded l = loadBuilt(b);
  EXPECT_TRUE(l.message().warnings.empty());
  id = 0x6800;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Property* p =
        l.message().properties.find(id++, kTypeMultiple | c.type);
    ASSERT_NE(nullptr, p);
    ASSERT_EQ(c.integers.size(), p->values.size());
    for (std::size_t i = 0; i < p->values.size(); ++i) {
      // Each element carries the plain type, without the multiple-value bit of the property.
      EXPECT_EQ(c.type, p->values[i].type);
      EXPECT_EQ(c.integers[i], p->values[i].integer);
      EXPECT_EQ(c.reals[i], p->values[i].real);
    }
  }
  const Property* g =
      l.message().properties.find(0x6810, kTypeMultiple | kTypeGuid);
  ASSERT_NE(nullptr, g);
  ASSERT_EQ(2u, g->values.size());
  EXPECT_EQ(guids, g->values[0].bytes);
  EXPECT_EQ(0xAB, g->values[1].bytes[0]);
}

TEST(PropertyLayer, ReadsVariableMultiValuedTypesThroughTheLengthStream) {
  MsgBuilder b;
  b.inlineValue("", kIdInternetCodepage, kTypeInteger32, le(1252, 4));
  // The three strings take 8, 6 and 0 bytes: one with its terminator stored, one without, one
  // empty. All must come out as plain text, and the empty one must keep its place in the list.
  b.multiValue(
      "", 0x6900, kTypeMultiple | kTypeString,
      {kivtest::utf16le(std::string("one\0", 4)), kivtest::utf16le("two"), {}});
  // E9 is U+00E9 in page 1252, C3 A9 in UTF-8; the zero after it must be dropped as a terminator.
  b.multiValue("", 0x6901, kTypeMultiple | kTypeString8,
               {{'c', 'a', 'f', 0xE9, 0}});
  // The value {0} must survive, unlike a zero at the end of a string. Its lengths take 8 bytes
  // each, so the length stream here holds 24.
  b.multiValue("", 0x6902, kTypeMultiple | kTypeBinary, {{1, 2}, {0}, {}});
  const Loaded l = loadBuilt(b);
  const PropertyList& list = l.message().properties;
  EXPECT_TRUE(l.message().warnings.empty());
  const Property* s = list.find(0x6900, kTypeMultiple | kTypeString);
  ASSERT_NE(nullptr, s);
  ASSERT_EQ(3u, s->values.size());
  EXPECT_EQ("one", s->values[0].text);
  EXPECT_EQ("two", s->values[1].text);
  EXPECT_EQ("", s->values[2].text);
  const Property* s8 = list.find(0x6901, kTypeMultiple | kTypeString8);
  ASSERT_NE(nullptr, s8);
  ASSERT_EQ(1u, s8->values.size());
  EXPECT_EQ("caf\xC3\xA9", s8->values[0].text);
  const Property* bin = list.find(0x6902, kTypeMultiple | kTypeBinary);
  ASSERT_NE(nullptr, bin);
  ASSERT_EQ(3u, bin->values.size());
  EXPECT_EQ(Bytes({1, 2}), bin->values[0].bytes);
  EXPECT_EQ(Bytes({0}), bin->values[1].bytes);
  EXPECT_EQ(Bytes(), bin->values[2].bytes);
}

TEST(PropertyLayer, ReadsStreamsWithoutEntriesAndEmptyValuesWithoutStreams) {
  MsgBuilder b;
  // A subject with a stream and no entry; an empty body with an entry and
  // no stream, as some writers leave it.
  b.stream("", kivtest::prop("0037", "001F"), kivtest::utf16le("alone"));
  // The size 2 is that of a lone String terminator, so the entry describes an empty text and its
  // lack of a stream is expected to raise no warning.
  b.entry("", std::uint32_t(kIdBody) << 16 | kTypeString, 2);
  // A storage whose name means nothing to the model must be passed over in silence.
  b.cfb().addStorage("/no_properties_here");
  // An attachment whose properties all lack entries: an embedded message's
  // storage and streams on either side of it.
  const std::string a = kivtest::attachment(0);
  // stream() registers the attachment, so its property stream consists of the 8-byte header alone
  // and the properties can come from nothing but the names below it.
  b.stream(a, kivtest::prop("3001", "001F"), kivtest::utf16le("before"));
  b.stream(a, kivtest::prop("3707", "001F"), kivtest::utf16le("after"));
  // storage() and not a value call, so the embedded message has no property stream of its own; the
  // outer message must still load without warnings.
  b.storage(kivtest::embedded(a));
  const Loaded l = loadBuilt(b);
  const Message& m = l.message();
  EXPECT_TRUE(m.warnings.empty());
  ASSERT_EQ(1u, m.attachments.size());
  const std::vector<Property>& items = m.attachments[0].properties.items;
  // Two streams and one storage give three properties, in the order of their ids: 3001, 3701,
  // 3707. The storage counts as a property of type Object although no entry announces it.
  ASSERT_EQ(3u, items.size());
  EXPECT_EQ(kIdDisplayName, items[0].id);
  EXPECT_EQ(std::uint32_t(kIdAttachData) << 16 | kTypeObject, items[1].tag());
  EXPECT_EQ(kIdAttachLongFilename, items[2].id);
  // The long file name is preferred to the display name "before".
  EXPECT_EQ("after", m.attachments[0].fileName());
  EXPECT_EQ("alone", m.subject);
  const Property* subject = m.properties.find(kIdSubject);
  ASSERT_NE(nullptr, subject);
  // hasEntry and hasStream tell the two halves apart: the subject has only its stream, the body
  // only its entry.
  EXPECT_FALSE(subject->hasEntry);
  EXPECT_TRUE(subject->hasStream);
  const Property* body = m.properties.find(kIdBody);
  ASSERT_NE(nullptr, body);
  EXPECT_TRUE(body->hasEntry);
  EXPECT_FALSE(body->hasStream);
  EXPECT_EQ("", m.textBody);
}

// Writers count a string's terminator in the entry whether the stream holds
// it or not; an entry is damage only where it claims bytes the stream lacks.
TEST(PropertyLayer, CallsAnEntrysSizeDamageOnlyWhereItClaimsMissingBytes) {
  // stream is what the file holds and declared the size its entry claims; the two are set
  // independently of each other.
  struct Case {
    const char* what;
    std::uint16_t type;
    Bytes stream;
    std::uint32_t declared;
    const char* value;    // as read: UTF-8, or the bytes of a Binary
    const char* warning;  // null: none
  };
  // A string may claim one terminator more than its stream holds: 3 bytes of String8 may be
  // declared as 4, and 4 bytes of String as 6. Beyond that, as with 9 for 3 or 5 for 2, there is
  // damage. A Binary has no terminator, so 4 for 3 is already too much. Claiming less is accepted,
  // and the whole stream is read.
  const Case cases[] = {
      {"String8, terminator outside",
       kTypeString8,
       {'a', 'b', 'c'},
       4,
       "abc",
       nullptr},
      {"String8, terminator inside",
       kTypeString8,
       {'a', 'b', 'c', 0},
       4,
       "abc",
       nullptr},
      {"String, terminator outside",
       kTypeString,
       {'a', 0, 'b', 0},
       6,
       "ab",
       nullptr},
      {"String, terminator inside",
       kTypeString,
       {'a', 0, 'b', 0, 0, 0},
       6,
       "ab",
       nullptr},
      {"an entry claiming less than the stream",
       kTypeString8,
       {'a', 'b', 'c', 'd', 'e', 'f'},
       2,
       "abcdef",
       nullptr},
      {"Binary of its size", kTypeBinary, {'x', 'y', 'z'}, 3, "xyz", nullptr},
      {"String8 claiming more than a terminator",
       kTypeString8,
       {'a', 'b', 'c'},
       9,
       "abc",
       "property 0037001E: the entry claims 9 bytes but the stream holds "
       "only 3: the value may be cut short"},
      {"String claiming more than a terminator",
       kTypeString,
       {'a', 0},
       5,
       "a",
       "the entry claims 5 bytes but the stream holds only 2"},
      {"Binary claiming a byte more",
       kTypeBinary,
       {'x', 'y', 'z'},
       4,
       "xyz",
       "the entry claims 4 bytes but the stream holds only 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The Binary case takes an id of its own, as the subject is a text property; the first warning
    // text therefore names 0037001E.
    const std::uint16_t id = c.type == kTypeBinary ? 0x6900 : kIdSubject;
    char name[32];
    std::snprintf(name, sizeof name, "__substg1.0_%04X%04X", id, c.type);
    MsgBuilder b;
    // Stream and entry are added one by one because streamValue() would work out the size itself
    // and could not declare a wrong one.
    b.stream("", name, c.stream);
    b.entry("", std::uint32_t(id) << 16 | c.type, c.declared);
    const Loaded l = loadBuilt(b);
    const Message& m = l.message();
    const Property* p = m.properties.find(id, c.type);
    ASSERT_NE(nullptr, p);
    // The value is checked in the damaged cases too: a wrong size must bring a warning but not
    // cost the bytes that are there.
    if (c.type == kTypeBinary) {
      EXPECT_EQ(c.value, std::string(p->bytes.begin(), p->bytes.end()));
    } else {
      EXPECT_EQ(c.value, p->text);
    }
    if (c.warning == nullptr) {
      EXPECT_TRUE(m.warnings.empty()) << ::testing::PrintToString(m.warnings);
    } else {
      // Exactly one warning, so the same damage is not reported twice. The expected text is only
      // compared after the count, with the whole list printed on failure.
      ASSERT_EQ(1u, m.warnings.size()) << ::testing::PrintToString(m.warnings);
      EXPECT_TRUE(
          kivtest::says(m.warnings, WarningKind::SizeMismatch, c.warning))
          << ::testing::PrintToString(m.warnings);
    }
  }
}

TEST(PropertyLayer, NamesNamedPropertiesOfEachKind) {
  const std::string common = "00062008-0000-0000-c000-000000000046";
  const std::string mapi = "00020328-0000-0000-c000-000000000046";
  const std::string strings = "00020329-0000-0000-c000-000000000046";
  const std::string custom = "12345678-9abc-def0-1122-334455667788";
  MsgBuilder b;
  // The two sets that are not built in get GUID indexes 3 and 4 in the order of their first use,
  // and the last call finds index 4 again. Number and string names are mixed so that both kinds of
  // entry are read from one map.
  b.namedLid(0x8000, common, 0x8516)             // a GUID of the stream
      .namedString(0x8001, strings, "Keywords")  // PS_PUBLIC_STRINGS, index 2
      .namedLid(0x8002, mapi, 0x0037)            // PS_MAPI, index 1
      .namedString(0x8003, custom, "x-custom")   // a second stream GUID
      .namedLid(0x8004, custom, 7);
  // Only three of the five names get a value. The other two must still be found in the map, since
  // a name does not depend on a property using it.
  b.inlineValue("", 0x8000, kTypeTime, le(99, 8));
  b.multiValue("", 0x8001, kTypeMultiple | kTypeString,
               {kivtest::utf16le("red"), kivtest::utf16le("blue")});
  b.text("", 0x8003, "v");
  const Loaded l = loadBuilt(b);
  const Message& m = l.message();
  EXPECT_TRUE(m.warnings.empty());
  ASSERT_NE(nullptr, m.names);
  const NameMap& names = *m.names;
  ASSERT_EQ(5u, names.entries.size());

  Guid set;
  ASSERT_TRUE(parseGuid(common, set));
  // Looked up in both directions, from set and number to the id and from the id back to the name,
  // and then through findNamed() to the value.
  EXPECT_EQ(0x8000, names.idOf(set, 0x8516));
  const Property* start = m.findNamed(set, 0x8516);
  ASSERT_NE(nullptr, start);
  EXPECT_EQ(99, start->integer);
  EXPECT_STREQ("PidLidCommonStart", canonicalName(*names.nameOf(0x8000)));

  EXPECT_EQ(0x8001, names.idOf(kPsPublicStrings, "Keywords"));
  // The multi-valued Keywords property is also what fills the message's categories, in stored
  // order.
  EXPECT_EQ(std::vector<std::string>({"red", "blue"}), m.categories);
  EXPECT_STREQ("PidNameKeywords", canonicalName(*names.nameOf(0x8001)));

  ASSERT_TRUE(parseGuid(mapi, set));
  EXPECT_EQ(0x8002, names.idOf(set, 0x0037));

  ASSERT_TRUE(parseGuid(custom, set));
  const PropertyName* x = names.nameOf(0x8003);
  ASSERT_NE(nullptr, x);
  EXPECT_TRUE(x->isString);
  EXPECT_EQ("x-custom", x->string);
  EXPECT_EQ(set, x->set);
  EXPECT_EQ("v", m.findNamed(set, "x-custom")->text);
  // A name outside the known lists has no canonical name, which is told by a null pointer and not
  // by an empty string.
  EXPECT_EQ(nullptr, canonicalName(*x));
  EXPECT_EQ(0x8004, names.idOf(set, 7));
  // What is not in the map: an unknown name gives the id 0, and an unknown id gives null.
  EXPECT_EQ(0, names.idOf(set, 8));
  EXPECT_EQ(nullptr, names.nameOf(0x8005));
}

TEST(CanonicalNames, ChooseByStoredTypeAndMatchTheModelsConstants) {
  struct Case {
    std::uint16_t id;
    std::uint16_t type;
    const char* name;  // null: none listed
  };
  // The stored type decides where one id has several names: 0x0001 is one property as an Integer32
  // and another as a Binary, and the HTML body has one name as Binary and another as either kind
  // of string. Where the id has a single name, the type does not matter.
  const Case cases[] = {
      {kIdAttachData, kTypeBinary, "PidTagAttachDataBinary"},
      {kIdAttachData, kTypeObject, "PidTagAttachDataObject"},
      {kIdHtml, kTypeBinary, "PidTagHtml"},
      {kIdHtml, kTypeString, "PidTagBodyHtml"},
      {kIdHtml, kTypeString8, "PidTagBodyHtml"},
      {kIdSubject, kTypeString8, "PidTagSubject"},
      {kIdSubject, kTypeInteger32, "PidTagSubject"},  // the id's only name
      {0x0001, kTypeInteger32, "PidTagAcknowledgementMode"},
      {0x0001, kTypeBinary, "PidTagTemplateData"},
      {0x6600, kTypeInteger32, nullptr},
      {kIdMessageClass, kTypeString, "PidTagMessageClass"},
      {kIdSenderSmtpAddress, kTypeString, "PidTagSenderSmtpAddress"},
      {kIdRecipientType, kTypeInteger32, "PidTagRecipientType"},
      {kIdInReplyToId, kTypeString, "PidTagInReplyToId"},
      {kIdAttachmentHidden, kTypeBoolean, "PidTagAttachmentHidden"},
      {kIdInternetCodepage, kTypeInteger32, "PidTagInternetCodepage"},
  };
  for (const Case& c : cases) {
    // The trace needs a text of its own for the row without a name, as its pointer is null.
    SCOPED_TRACE(c.name ? c.name : "none");
    const char* name = canonicalName(c.id, c.type);
    if (c.name == nullptr) {
      EXPECT_EQ(nullptr, name);
    } else {
      ASSERT_NE(nullptr, name);
      EXPECT_STREQ(c.name, name);
    }
  }
  struct Named {
    const Guid& set;
    std::uint32_t lid;
    const char* name;
  };
  // Ties the model's constants to the canonical names, so a wrong number in a constant shows up as
  // a wrong or missing name. The third e-mail address is reached from the first by two strides,
  // which checks the stride as well.
  const Named named[] = {
      {kPsetidAppointment, kLidAppointmentStartWhole,
       "PidLidAppointmentStartWhole"},
      {kPsetidAppointment, kLidAppointmentEndWhole,
       "PidLidAppointmentEndWhole"},
      {kPsetidAppointment, kLidLocation, "PidLidLocation"},
      {kPsetidAppointment, kLidAppointmentSubType, "PidLidAppointmentSubType"},
      {kPsetidAppointment, kLidRecurring, "PidLidRecurring"},
      {kPsetidAppointment, kLidOrganizerAlias, "PidLidOrganizerAlias"},
      {kPsetidTask, kLidTaskStatus, "PidLidTaskStatus"},
      {kPsetidTask, kLidPercentComplete, "PidLidPercentComplete"},
      {kPsetidTask, kLidTaskStartDate, "PidLidTaskStartDate"},
      {kPsetidTask, kLidTaskDueDate, "PidLidTaskDueDate"},
      {kPsetidTask, kLidTaskComplete, "PidLidTaskComplete"},
      {kPsetidTask, kLidTaskOwner, "PidLidTaskOwner"},
      {kPsetidAddress, kLidFileUnder, "PidLidFileUnder"},
      {kPsetidAddress, kLidHomeAddress, "PidLidHomeAddress"},
      {kPsetidAddress, kLidWorkAddress, "PidLidWorkAddress"},
      {kPsetidAddress, kLidEmail1DisplayName, "PidLidEmail1DisplayName"},
      {kPsetidAddress, kLidEmail1AddressType, "PidLidEmail1AddressType"},
      {kPsetidAddress, kLidEmail1EmailAddress, "PidLidEmail1EmailAddress"},
      {kPsetidAddress, kLidEmail1EmailAddress + 2 * kLidEmailStride,
       "PidLidEmail3EmailAddress"},
      {kPsetidNote, kLidNoteColor, "PidLidNoteColor"},
      {kPsetidNote, kLidNoteWidth, "PidLidNoteWidth"},
      {kPsetidNote, kLidNoteHeight, "PidLidNoteHeight"},
      {kPsetidLog, kLidLogType, "PidLidLogType"},
      {kPsetidLog, kLidLogStart, "PidLidLogStart"},
      {kPsetidLog, kLidLogEnd, "PidLidLogEnd"},
      {kPsetidLog, kLidLogDuration, "PidLidLogDuration"},
      {kPsetidLog, kLidLogTypeDesc, "PidLidLogTypeDesc"},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(n.name);
    // Only set and lid are filled in, so this relies on a new PropertyName standing for a number
    // and not a string.
    PropertyName name;
    name.set = n.set;
    name.lid = n.lid;
    const char* found = canonicalName(name);
    ASSERT_NE(nullptr, found);
    EXPECT_STREQ(n.name, found);
  }
  // Runs over the model's own table, so a row added there is checked without a change here. It
  // asks only that the id has a name with "Number" in it, not which one.
  for (const ContactPhoneTag& phone : kContactPhoneTags) {
    SCOPED_TRACE(phone.kind);
    const char* found = canonicalName(phone.id, kTypeString);
    ASSERT_NE(nullptr, found);
    EXPECT_NE(nullptr, std::strstr(found, "Number"));
  }
  EXPECT_STREQ("PS_PUBLIC_STRINGS", propertySetName(kPsPublicStrings));
  EXPECT_STREQ("MultipleString", typeName(kTypeMultiple | kTypeString));
  // A type the model does not know gives null, not a made-up name.
  EXPECT_EQ(nullptr, typeName(0x0001));
}

TEST(PropertyText, WritesTimesAndGuids) {
  struct Case {
    std::int64_t ticks;
    const char* text;
  };
  // Ticks are 100 nanoseconds counted from 1601, so 15 of them are 1.5 microseconds, written
  // .0000015. The fraction has seven digits, or is left out when it is zero. A negative count goes
  // back before 1601: -10000000 is one second earlier. INT64_MAX shows that the year may grow to
  // five digits without overflow.
  const Case cases[] = {
      {0, "1601-01-01T00:00:00Z"},
      {116444736000000000ll, "1970-01-01T00:00:00Z"},
      {116444736000000000ll + 15, "1970-01-01T00:00:00.0000015Z"},
      {132223104000000000ll, "2020-01-01T00:00:00Z"},
      {-10000000, "1600-12-31T23:59:59Z"},
      {133768443091234567ll, "2024-11-23T14:05:09.1234567Z"},
      {2650467743999999999ll, "9999-12-31T23:59:59.9999999Z"},
      {INT64_MAX, "30828-09-14T02:48:05.4775807Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, formatTime(c.ticks));
  }
  EXPECT_EQ("1899-12-30T00:00:00Z", formatFloatingTime(0));
  // A floating time counts days from 1899-12-30, and its fraction is the time of day: 43831 days
  // lead to 2020-01-01, and the .5 is noon.
  EXPECT_EQ("2020-01-01T12:00:00Z", formatFloatingTime(43831.5));
  // Not a number has no date, so the text is empty.
  EXPECT_EQ("", formatFloatingTime(std::nan("")));

  Guid g;
  ASSERT_TRUE(parseGuid("00062008-0000-0000-C000-000000000046", g));
  EXPECT_EQ(kPsetidCommon, g);
  EXPECT_EQ(0x08, g.bytes[0]);  // the first field little-endian
  // Parsed from capitals but written in small letters, so text that goes through both functions
  // may change its case.
  EXPECT_EQ("00062008-0000-0000-c000-000000000046", guidText(g));
  // One digit short here, and a letter that is no hex digit below: parseGuid() must refuse both
  // instead of filling in a value.
  EXPECT_FALSE(parseGuid("00062008-0000-0000-c000-00000000004", g));
  EXPECT_FALSE(parseGuid("0006200g-0000-0000-c000-000000000046", g));
}

}  // namespace
}  // namespace kivmsg
