// Text decoding (UTF-16LE, code pages through iconv, UTF-8 checks), base64,
// SHA-256 and the escaping of text for a terminal.

#include <string>

#include <gtest/gtest.h>

#include "cli/base64.h"
#include "cli/terminal.h"
#include "cli/textcodec.h"
#include "common/sha256.h"

namespace kivcli {
namespace {

std::string bytesOf(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s.push_back(static_cast<char>(v));
  }
  return s;
}

TEST(Utf16leToUtf8, DecodesPairsAndReplacesBadUnits) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"ascii", bytesOf({'H', 0, 'i', 0}), "Hi"},
      {"two-byte and three-byte", bytesOf({0xE9, 0, 0xAC, 0x20}),
       "\xC3\xA9\xE2\x82\xAC"},
      {"surrogate pair", bytesOf({0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"lone high surrogate", bytesOf({0x3D, 0xD8, 'a', 0}),
       "\xEF\xBF\xBD"
       "a"},
      {"lone low surrogate", bytesOf({0x00, 0xDE, 'a', 0}),
       "\xEF\xBF\xBD"
       "a"},
      {"high surrogate at the end", bytesOf({'a', 0, 0x3D, 0xD8}),
       "a\xEF\xBF\xBD"},
      {"reversed pair", bytesOf({0x00, 0xDE, 0x3D, 0xD8}),
       "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"odd final byte", bytesOf({'a', 0, 'b'}), "a\xEF\xBF\xBD"},
      {"zero unit kept", bytesOf({'a', 0, 0, 0}), std::string("a\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string got = utf16leToUtf8(c.bytes);
    EXPECT_EQ(c.expected, got);
    EXPECT_TRUE(isValidUtf8(got));
  }
}

TEST(CodePageDecoder, ConvertsThroughIconvAndReplacesUndefinedBytes) {
  struct Case {
    std::uint32_t codePage;
    std::string bytes;
    std::string expected;
    std::uint32_t active;
  };
  const Case cases[] = {
      {1252, bytesOf({'a', 0x80, 0xE9}), "a\xE2\x82\xAC\xC3\xA9", 1252},
      {1252, bytesOf({0x81, 'b'}),
       "\xEF\xBF\xBD"
       "b",
       1252},
      {932, bytesOf({0x93, 0xFA, 0x96, 0x7B}), "\xE6\x97\xA5\xE6\x9C\xAC", 932},
      {20866, bytesOf({0xC1}), "\xD0\xB0", 20866},  // KOI8-R: Cyrillic a
      {28591, bytesOf({0xFC}), "\xC3\xBC", 28591},
      {65001, bytesOf({'x', 0xFF, 'y'}), "x\xEF\xBF\xBDy", 65001},
      {932, bytesOf({'a', 0x93}), "a\xEF\xBF\xBD", 932},  // cut-off pair
      // No conversion by that number: the default code page is used.
      {12345, bytesOf({0x80}), "\xE2\x82\xAC", 1252},
      {0, bytesOf({0x80}), "\xE2\x82\xAC", 1252},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    CodePageDecoder decoder(c.codePage);
    EXPECT_EQ(c.active, decoder.codePage());
    EXPECT_EQ(c.expected, decoder.decode(c.bytes));
    // The descriptor is reused: a second text decodes the same.
    EXPECT_EQ(c.expected, decoder.decode(c.bytes));
  }
}

TEST(CodePageDecoder, DecodesLongTextsWhole) {
  CodePageDecoder decoder(1252);
  const std::string text(100000, static_cast<char>(0xE9));
  const std::string got = decoder.decode(text);
  EXPECT_EQ(200000u, got.size());
  EXPECT_TRUE(isValidUtf8(got));
}

TEST(Utf8Checks, RejectOverlongSurrogatesAndCutSequences) {
  EXPECT_TRUE(isValidUtf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  const char* bad[] = {
      "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
      "\xC3",     "\xE2\x82",     "\xFF",         "\x80"};
  for (const char* b : bad) {
    SCOPED_TRACE(b);
    EXPECT_FALSE(isValidUtf8(b));
    EXPECT_TRUE(isValidUtf8(repairUtf8(b)));
  }
  EXPECT_EQ(
      "a\xEF\xBF\xBD"
      "b",
      repairUtf8("a\xFF"
                 "b"));
}

TEST(Latin1, MapsEachByteToOneCharacterAndBack) {
  std::string all;
  for (int i = 0; i < 256; ++i) {
    all.push_back(static_cast<char>(i));
  }
  const std::string utf8 = latin1ToUtf8(all);
  EXPECT_TRUE(isValidUtf8(utf8));
  std::string back;
  ASSERT_TRUE(utf8ToLatin1(utf8, back));
  EXPECT_EQ(all, back);
  EXPECT_FALSE(utf8ToLatin1("\xE2\x82\xAC", back));  // above U+00FF
}

TEST(DropTrailingZeros, RemovesOnlyTheEnd) {
  std::string s("a\0b\0\0", 5);
  dropTrailingZeros(s);
  EXPECT_EQ(std::string("a\0b", 3), s);
}

TEST(Base64, EncodesTheStandardVectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    const std::string in = c.first;
    EXPECT_EQ(c.second,
              base64Encode(reinterpret_cast<const unsigned char*>(in.data()),
                           in.size()));
  }
  const unsigned char high[] = {0xFF, 0xFE, 0xFD};
  EXPECT_EQ("//79", base64Encode(high, 3));
}

TEST(Sha256, MatchesKnownDigestsFedWholeOrInPieces) {
  kivcommon::Sha256 empty;
  EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
            empty.hexDigest());
  const std::string text =
      "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  kivcommon::Sha256 whole;
  whole.update(p, text.size());
  kivcommon::Sha256 pieces;
  for (std::size_t i = 0; i < text.size(); i += 7) {
    pieces.update(p + i, std::min<std::size_t>(7, text.size() - i));
  }
  const char* expected =
      "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1";
  EXPECT_EQ(expected, whole.hexDigest());
  EXPECT_EQ(expected, pieces.hexDigest());
}

TEST(Printable, EscapesEverythingThatDrivesATerminal) {
  EXPECT_EQ("a\\x1B[31mb", printable("a\x1b[31mb", false));
  EXPECT_EQ("\\x07\\x7F\\x9B", printable("\x07\x7F\xC2\x9B", false));
  EXPECT_EQ("line\nnext\tx", printable("line\r\nnext\tx", true));
  EXPECT_EQ("line\\x0Anext", printable("line\nnext", false));
  EXPECT_EQ("a b c", printableLine("a\nb\tc"));
  EXPECT_EQ("\xC3\xA9\xEF\xBF\xBD", printable("\xC3\xA9\xFF", false));
}

}  // namespace
}  // namespace kivcli
