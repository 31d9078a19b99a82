// Text decoding: UTF-16LE, code pages through iconv, UTF-8 checks.

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <iconv.h>

#include "message/textcodec.h"

namespace kivmsg {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeated(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += s;
  }
  return out;
}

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
      {65001, bytesOf({0xF0, 0x9F, 0x98, 0x80}), "\xF0\x9F\x98\x80", 65001},
      // Past U+10FFFF, in four bytes and in five: each byte replaced.
      {65001, bytesOf({0xF4, 0x90, 0x80, 0x80}), repeated(kFffd, 4), 65001},
      {65001, bytesOf({0xF8, 0x88, 0x80, 0x80, 0x80}), repeated(kFffd, 5),
       65001},
      {65001, bytesOf({0xED, 0xA0, 0x80}), repeated(kFffd, 3), 65001},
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

// A text through iconv as the decoder would take it: from the initial
// state, each byte that iconv refuses one U+FFFD, the state flushed at the
// end.
std::string decodeByIconv(iconv_t cd, const std::string& bytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  std::string buffer(8 * bytes.size() + 16, '\0');
  auto* from = const_cast<char*>(bytes.data());
  std::size_t fromLeft = bytes.size();
  while (fromLeft > 0) {
    char* to = &buffer[0];
    std::size_t toLeft = buffer.size();
    const std::size_t rc = iconv(cd, &from, &fromLeft, &to, &toLeft);
    out.append(buffer.data(), to);
    if (rc == static_cast<std::size_t>(-1) && fromLeft > 0) {
      out += "\xEF\xBF\xBD";
      ++from;
      --fromLeft;
    }
  }
  char* to = &buffer[0];
  std::size_t toLeft = buffer.size();
  iconv(cd, nullptr, nullptr, &to, &toLeft);
  out.append(buffer.data(), to);
  return out;
}

// Where two texts first differ, or npos when they are the same: the texts
// below run to 100 KiB, too long to show whole.
std::size_t firstDifference(const std::string& a, const std::string& b) {
  const auto differ = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return differ.first == a.end() && differ.second == b.end()
             ? std::string::npos
             : static_cast<std::size_t>(differ.first - a.begin());
}

// iconv is opened only when a text needs the page or a caller asks which
// page is in use: opening it loads a conversion module.
TEST(CodePageDecoder, OpensIconvOnlyWhenATextNeedsIt) {
  CodePageDecoder eucJp(51932);
  EXPECT_EQ(51932u, eucJp.requested());
  EXPECT_EQ("plain", eucJp.decode("plain"));
  EXPECT_FALSE(eucJp.settled()) << "ASCII reads as itself in 51932";
  EXPECT_EQ("\xE6\x97\xA5", eucJp.decode(bytesOf({0xC6, 0xFC})));
  EXPECT_TRUE(eucJp.settled());
  EXPECT_EQ(51932u, eucJp.codePage());

  CodePageDecoder jis(50220);  // shifts: even ASCII goes through iconv
  EXPECT_FALSE(jis.settled());
  EXPECT_EQ("plain", jis.decode("plain"));
  EXPECT_TRUE(jis.settled());

  CodePageDecoder none(12345);
  EXPECT_FALSE(none.settled());
  EXPECT_EQ(1252u, none.codePage()) << "asking settles it";
  EXPECT_TRUE(none.settled());
  EXPECT_EQ("\xE2\x82\xAC", none.decode(bytesOf({0x80})));
  EXPECT_EQ(1u, none.textsThatNeededIt());
  EXPECT_EQ(1u, eucJp.textsThatNeededIt()) << "not the ASCII one";

  for (const std::uint32_t tabled : {1252u, 1251u, 932u, 65001u}) {
    EXPECT_TRUE(CodePageDecoder(tabled).settled()) << tabled;
  }
}

std::string hexOf(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", c);
    out += hex;
  }
  return out;
}

// Each text as the decoder and as iconv decode it: one failure that counts
// the texts that differ and shows the first, rather than one per text.
void expectAsIconv(iconv_t cd, CodePageDecoder& decoder,
                   const std::vector<std::string>& texts, const char* what) {
  std::size_t differing = 0;
  std::string first;
  for (const std::string& text : texts) {
    const std::string expected = decodeByIconv(cd, text);
    const std::string got = decoder.decode(text);
    if (got != expected && differing++ == 0) {
      first =
          hexOf(text) + "is " + hexOf(got) + "instead of " + hexOf(expected);
    }
  }
  EXPECT_EQ(0u, differing) << what << ", first " << first;
}

// Every pair of a double-byte page alone and followed by a byte of each
// kind, and random texts of its characters and damage. The kinds, the
// characters and the damage are read from iconv, not from the table: what
// each byte is alone (ASCII, a character, refused), whether it begins
// pairs and whether it ends them.
void expectDoubleBytePageAsIconv(iconv_t cd, CodePageDecoder& decoder) {
  std::vector<std::string> pairs;
  std::vector<std::string> characters;  // of one byte and of two, not ASCII
  std::vector<std::string> firsts;
  bool beginsPairs[256] = {};
  bool endsPairs[256] = {};
  bool alone[256] = {};
  for (int b = 0; b < 256; ++b) {
    alone[b] = decodeByIconv(cd, std::string(1, static_cast<char>(b))) != kFffd;
    if (b >= 0x80 && alone[b]) {
      characters.emplace_back(1, static_cast<char>(b));
    }
  }
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string pair = bytesOf({a, b});
      pairs.push_back(pair);
      const std::string got = decodeByIconv(cd, pair);
      if (got.size() >= 2 && got.size() <= 3 && got != kFffd &&
          isValidUtf8(got) && a >= 0x80) {
        beginsPairs[a] = true;
        endsPairs[b] = true;
        characters.push_back(pair);
      }
    }
  }
  for (int b = 0; b < 256; ++b) {
    if (beginsPairs[b]) {
      firsts.emplace_back(1, static_cast<char>(b));
    }
  }
  ASSERT_FALSE(firsts.empty()) << "no pairs";
  expectAsIconv(cd, decoder, pairs, "a pair");

  // The first and last byte of each kind follow every pair.
  int firstOfKind[16];
  int lastOfKind[16];
  std::fill(std::begin(firstOfKind), std::end(firstOfKind), -1);
  for (int b = 0; b < 256; ++b) {
    const int kind = (b < 0x80 ? 1 : 0) | (alone[b] ? 2 : 0) |
                     (beginsPairs[b] ? 4 : 0) | (endsPairs[b] ? 8 : 0);
    if (firstOfKind[kind] < 0) {
      firstOfKind[kind] = b;
    }
    lastOfKind[kind] = b;
  }
  std::vector<int> followers;
  for (int kind = 0; kind < 16; ++kind) {
    if (firstOfKind[kind] >= 0) {
      followers.push_back(firstOfKind[kind]);
      if (lastOfKind[kind] != firstOfKind[kind]) {
        followers.push_back(lastOfKind[kind]);
      }
    }
  }
  for (int follower : followers) {
    std::vector<std::string> texts;
    for (const std::string& pair : pairs) {
      texts.push_back(pair + static_cast<char>(follower));
    }
    SCOPED_TRACE(follower);
    expectAsIconv(cd, decoder, texts, "a pair and a byte");
  }

  std::mt19937 rng(20261226);
  std::vector<std::string> texts;
  for (int t = 0; t < 3000; ++t) {
    std::string text;
    const unsigned pieces = 1 + rng() % 24;
    for (unsigned i = 0; i < pieces; ++i) {
      const unsigned kind = rng() % 10;
      const std::uint32_t draw = rng();
      if (kind < 4) {
        text += characters[draw % characters.size()];
      } else if (kind < 6) {
        text += static_cast<char>(0x20 + draw % 0x5F);
      } else if (kind < 8) {
        text += static_cast<char>(draw % 256);
      } else if (kind < 9) {
        text += firsts[draw % firsts.size()];  // alone, or damaging the next
      } else {
        // A character cut off by the end of the text, or by what follows.
        text += characters[draw % characters.size()].substr(0, 1);
      }
    }
    texts.push_back(text);
  }
  expectAsIconv(cd, decoder, texts, "a random text");
}

// Every code page decoded from a table gives what iconv, opened by the
// decoder's own names, gives: byte by byte, in a text of every byte and in
// one of every pair of bytes (a single-byte page whose bytes decode
// differently side by side cannot be a table), and for a double-byte page,
// each pair on its own, followed by a byte, and in random damaged texts.
TEST(CodePageDecoder, DecodesItsTabledCodePagesAsIconvDoes) {
  const std::vector<std::uint32_t> pages = tabledCodePages();
  const std::vector<std::uint32_t> doubleByte = {932u, 936u, 949u, 950u};
  for (std::uint32_t expected : {1250u, 1252u, 1257u, 874u, 20127u, 20866u,
                                 21866u, 28591u, 28592u, 28605u, 866u}) {
    EXPECT_NE(pages.end(), std::find(pages.begin(), pages.end(), expected))
        << expected;
  }
  for (std::uint32_t expected : doubleByte) {
    EXPECT_NE(pages.end(), std::find(pages.begin(), pages.end(), expected))
        << expected;
  }
  std::string every;
  for (int b = 0; b < 256; ++b) {
    every += static_cast<char>(b);
  }
  std::string pairs;
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      pairs += static_cast<char>(a);
      pairs += static_cast<char>(b);
    }
  }
  std::size_t doubleByteSeen = 0;
  for (std::uint32_t codePage : pages) {
    SCOPED_TRACE(codePage);
    iconv_t cd = iconv_open("UTF-8", iconvNameFor(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      const std::string windows = "WINDOWS-" + std::to_string(codePage);
      cd = iconv_open("UTF-8", windows.c_str());
    }
    ASSERT_NE(reinterpret_cast<iconv_t>(-1), cd);
    CodePageDecoder decoder(codePage);
    EXPECT_EQ(codePage, decoder.codePage());
    std::string alone[256];
    for (int b = 0; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      alone[b] = decodeByIconv(cd, one);
      EXPECT_EQ(alone[b], decoder.decode(one)) << b;
    }
    EXPECT_EQ(std::string::npos,
              firstDifference(decodeByIconv(cd, every), decoder.decode(every)));
    const std::string pairsByIconv = decodeByIconv(cd, pairs);
    EXPECT_EQ(std::string::npos,
              firstDifference(pairsByIconv, decoder.decode(pairs)));
    // A page with pairs decodes the text of all otherwise than its bytes
    // one by one.
    std::string apart;
    for (char b : pairs) {
      apart += alone[static_cast<unsigned char>(b)];
    }
    if (pairsByIconv != apart) {
      ++doubleByteSeen;
      expectDoubleBytePageAsIconv(cd, decoder);
    }
    iconv_close(cd);
  }
  EXPECT_LE(doubleByte.size(), doubleByteSeen);
}

// What one thread hands another is a page and a count, never a converter:
// threads that decode the same stateful page at once, from copies of one
// record, each read every text right. ISO-2022-JP (50220) shifts in and out
// of its double-byte set, so a converter that two threads shared would
// mix their states and their output buffers.
// The pages said to keep ASCII read every byte below 0x80 as itself; the
// others, among them pages that look alike but differ in a few bytes,
// read some of those bytes otherwise.
TEST(CodePageKeepsAscii, SaysSoOfThePagesThatReadAsciiAsItself) {
  std::string ascii;
  for (int b = 1; b < 0x80; ++b) {
    ascii += static_cast<char>(b);
  }
  std::vector<std::uint32_t> keeping = tabledCodePages();
  keeping.insert(keeping.end(), {1255u, 1258u, 51932u, 54936u, 65001u});
  for (std::uint32_t page : keeping) {
    EXPECT_TRUE(codePageKeepsAscii(page)) << page;
    EXPECT_EQ(ascii, decodeCodePage(page, ascii)) << page;
  }
  // Shift sequences: ISO-2022-JP, HZ; EBCDIC.
  for (std::uint32_t page : {50220u, 52936u, 37u}) {
    EXPECT_FALSE(codePageKeepsAscii(page)) << page;
  }
  // UTF-7, UTF-16; Arabic DOS ('%'), Johab ('\\').
  for (std::uint32_t page : {65000u, 1200u, 864u, 1361u}) {
    EXPECT_FALSE(codePageKeepsAscii(page)) << page;
    EXPECT_NE(ascii, decodeCodePage(page, ascii)) << page;
  }
}

TEST(CodePageUse, DecodesOnTheCallingThreadsOwnConverter) {
  const std::string text = "\x1B$BF|K\\\x1B(B plain";  // 日本, then ASCII
  const std::string expected = "\xE6\x97\xA5\xE6\x9C\xAC plain";
  const CodePageUse made{50220};
  constexpr int kThreads = 8;
  constexpr int kTexts = 2000;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::uint64_t> needed(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CodePageUse mine = made;
      for (int i = 0; i < kTexts; ++i) {
        wrong[t] += mine.decode(text) != expected;
      }
      needed[t] = mine.textsThatNeededIt;
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(0, wrong[t]) << "thread " << t;
    EXPECT_EQ(std::uint64_t(kTexts), needed[t]) << "thread " << t;
  }
  EXPECT_EQ(50220u, codePageInUse(50220));
  EXPECT_EQ(expected, decodeCodePage(50220, text));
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

}  // namespace
}  // namespace kivmsg
