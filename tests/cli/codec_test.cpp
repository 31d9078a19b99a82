// Base64, SHA-256 and the escaping of text for a terminal.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/terminal.h"
#include "common/base64.h"
#include "common/sha256.h"

namespace kivcli {
namespace {

using kivcommon::base64Encode;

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
  // Every value of each six bits, in each place of a group, against the
  // alphabet character by character: 4096 groups cover every pair.
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  std::string expected;
  for (unsigned v = 0; v < 4096; ++v) {
    const unsigned group = v << 12 | (v ^ 0xABC);
    bytes.push_back(static_cast<unsigned char>(group >> 16));
    bytes.push_back(static_cast<unsigned char>(group >> 8));
    bytes.push_back(static_cast<unsigned char>(group));
    for (int shift = 18; shift >= 0; shift -= 6) {
      expected += alphabet[(group >> shift) & 63];
    }
  }
  EXPECT_EQ(expected, base64Encode(bytes.data(), bytes.size()));
  // Twelve bytes may be taken at once: behind zero to three groups of
  // zeros, each group is once in each place of such a block.
  for (int lead = 1; lead < 4; ++lead) {
    bytes.insert(bytes.begin(), 3, 0);
    expected.insert(0, "AAAA");
    EXPECT_EQ(expected, base64Encode(bytes.data(), bytes.size())) << lead;
  }
}

// Every length up to a few blocks, so that each way of ending is met after
// whole blocks, against the encoding spelled out bit by bit.
TEST(Base64, EncodesEveryLengthAsBitsSpelledOut) {
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<unsigned char> bytes;
  for (std::size_t length = 0; length <= 64; ++length) {
    std::string expected;
    unsigned bits = 0;
    int held = 0;
    for (const unsigned char b : bytes) {
      bits = bits << 8 | b;
      held += 8;
      for (; held >= 6; held -= 6) {
        expected += alphabet[(bits >> (held - 6)) & 63];
      }
    }
    if (held > 0) {
      expected += alphabet[(bits << (6 - held)) & 63];
    }
    expected.append((4 - expected.size() % 4) % 4, '=');
    EXPECT_EQ(expected, base64Encode(bytes.data(), bytes.size())) << length;
    bytes.push_back(static_cast<unsigned char>(length * 97 + 13));
  }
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
    pieces.update(nullptr, 0);  // an empty vector's data(), as callers pass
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
