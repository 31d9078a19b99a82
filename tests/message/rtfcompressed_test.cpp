// Decompressing the RTF body: references into the initial dictionary and
// into what was just written, the CRC, stored ("MELA") bodies, and damage.

#include "message/rtfcompressed.h"

#include <array>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/cfb_builder.h"

namespace kivmsg {
namespace {

using kivtest::Bytes;

// One token of the compressed contents: a literal byte, or a reference to
// `length` bytes at dictionary `offset`.
struct Token {
  bool reference;
  unsigned char literal;
  std::uint32_t offset;
  std::uint32_t length;
};
Token lit(char c) {
  return {false, static_cast<unsigned char>(c), 0, 0};
}
Token ref(std::uint32_t offset, std::uint32_t length) {
  return {true, 0, offset, length};
}

// Lays tokens out in runs of eight behind their control byte, ends them
// with the reference to the write position unless told not to, and puts
// the header in front.
Bytes compress(std::vector<Token> tokens, std::uint32_t rawSize,
               bool endMarker = true) {
  std::uint32_t position = kRtfInitialDictionarySize;
  for (const Token& t : tokens) {
    position = (position + (t.reference ? t.length : 1)) % 4096;
  }
  if (endMarker) {
    tokens.push_back(ref(position, 2));
  }
  Bytes contents;
  for (std::size_t i = 0; i < tokens.size(); i += 8) {
    const std::size_t control = contents.size();
    contents.push_back(0);
    for (std::size_t k = i; k < tokens.size() && k < i + 8; ++k) {
      const Token& t = tokens[k];
      if (!t.reference) {
        contents.push_back(t.literal);
        continue;
      }
      contents[control] |= static_cast<unsigned char>(1u << (k - i));
      const std::uint32_t word = t.offset << 4 | (t.length - 2);
      contents.push_back(static_cast<unsigned char>(word >> 8));
      contents.push_back(static_cast<unsigned char>(word));
    }
  }
  Bytes out;
  kivtest::patchU32(out, 0, static_cast<std::uint32_t>(contents.size() + 12));
  kivtest::patchU32(out, 4, rawSize);
  kivtest::patchU32(out, 8, kRtfCompressed);
  kivtest::patchU32(out, 12, rtfCrc(contents.data(), contents.size()));
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

std::string text(const std::vector<unsigned char>& v) {
  return std::string(v.begin(), v.end());
}

// "{\rtf1\ansi" from the initial dictionary, then "ab" and a reference that
// overlaps what it writes ("abab..."), then a final brace.
Bytes soundSample() {
  return compress({ref(0, 11), lit(' '), lit('a'), lit('b'),
                   ref(kRtfInitialDictionarySize + 12, 6), lit('}')},
                  11 + 3 + 6 + 1);
}
const char kSampleText[] = "{\\rtf1\\ansi abababab}";

TEST(RtfCrc, IsTheUnreflectedStartZeroVariant) {
  // Started at 0 and not inverted, CRC-32 of "123456789" is 0x2DFD2D88
  // (the usual, inverted variant gives 0xCBF43926).
  const std::string digits = "123456789";
  EXPECT_EQ(0x2DFD2D88u,
            rtfCrc(reinterpret_cast<const unsigned char*>(digits.data()), 9));
}

TEST(DecompressRtf, FollowsDictionaryAndOverlappingReferences) {
  const RtfResult result = decompressRtf(soundSample());
  EXPECT_EQ(RtfResult::Ok, result.status) << describe(result.status);
  EXPECT_EQ(kSampleText, text(result.rtf));
}

TEST(DecompressRtf, DecodesThePublishedExample) {
  // The simple example of the public compression document.
  const Bytes example = {0x2d, 0x00, 0x00, 0x00, 0x2b, 0x00, 0x00, 0x00, 0x4c,
                         0x5a, 0x46, 0x75, 0xf1, 0xc5, 0xc7, 0xa7, 0x03, 0x00,
                         0x0a, 0x00, 0x72, 0x63, 0x70, 0x67, 0x31, 0x32, 0x35,
                         0x42, 0x32, 0x0a, 0xf3, 0x20, 0x68, 0x65, 0x6c, 0x09,
                         0x00, 0x20, 0x62, 0x77, 0x05, 0xb0, 0x6c, 0x64, 0x7d,
                         0x0a, 0x80, 0x0f, 0xa0};
  const RtfResult result = decompressRtf(example);
  EXPECT_EQ(RtfResult::Ok, result.status) << describe(result.status);
  EXPECT_EQ("{\\rtf1\\ansi\\ansicpg1252\\pard hello world}\r\n",
            text(result.rtf));
}

TEST(DecompressRtf, WrapsTheWritePositionRoundTheDictionary) {
  // 5000 literals wrap the 4096-byte dictionary; the end marker must then
  // name the wrapped position.
  std::vector<Token> tokens;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    tokens.push_back(lit(c));
    expected.push_back(c);
  }
  const RtfResult result = decompressRtf(compress(tokens, 5000));
  EXPECT_EQ(RtfResult::Ok, result.status) << describe(result.status);
  EXPECT_EQ(expected, text(result.rtf));
}

TEST(DecompressRtf, PassesStoredBodiesThrough) {
  const std::string rtf = "{\\rtf1 plain}";
  Bytes stored;
  kivtest::patchU32(stored, 0, static_cast<std::uint32_t>(rtf.size() + 12));
  kivtest::patchU32(stored, 4, static_cast<std::uint32_t>(rtf.size()));
  kivtest::patchU32(stored, 8, kRtfUncompressed);
  kivtest::patchU32(stored, 12, 0);
  stored.insert(stored.end(), rtf.begin(), rtf.end());
  RtfResult result = decompressRtf(stored);
  EXPECT_EQ(RtfResult::Ok, result.status);
  EXPECT_EQ(rtf, text(result.rtf));

  // Some writers store COMPSIZE in RAWSIZE too: the contents still end
  // where COMPSIZE says.
  kivtest::patchU32(stored, 4, static_cast<std::uint32_t>(rtf.size() + 12));
  result = decompressRtf(stored);
  EXPECT_EQ(RtfResult::Ok, result.status);
  EXPECT_EQ(rtf, text(result.rtf));
}

TEST(DecompressRtf, ReportsDamageFromATableOfOneFieldChanges) {
  const Bytes sound = soundSample();
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;  // stored little-endian at offset
    RtfResult::Status expected;
  };
  const Case cases[] = {
      {"unknown type", 8, 0x12345678, RtfResult::UnknownType},
      {"crc", 12, 0xDEADBEEF, RtfResult::BadCrc},
      {"compsize past the end", 0, 1000, RtfResult::Truncated},
      {"compsize near 4 GiB", 0, 0xFFFFFFFF, RtfResult::Truncated},
      {"rawsize too big", 4, 22, RtfResult::SizeMismatch},
      {"rawsize near 4 GiB", 4, 0xFFFFFFFF, RtfResult::SizeMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = sound;
    kivtest::patchU32(damaged, c.offset, c.value);
    const RtfResult result = decompressRtf(damaged);
    EXPECT_EQ(c.expected, result.status) << describe(result.status);
    EXPECT_LE(result.rtf.size(), std::string(kSampleText).size());
  }

  Bytes flipped = sound;
  flipped[20] ^= 0x01;  // a contents byte: the CRC no longer matches
  EXPECT_EQ(RtfResult::BadCrc, decompressRtf(flipped).status);

  const RtfResult noEnd = decompressRtf(compress({lit('{'), lit('}')}, 2,
                                                 /*endMarker=*/false));
  EXPECT_EQ(RtfResult::NoEndMarker, noEnd.status);
  EXPECT_EQ("{}", text(noEnd.rtf));
}

TEST(DecompressRtf, NeverFailsWorseThanAStatusWhenCut) {
  const Bytes sound = soundSample();
  for (std::size_t length = 0; length < sound.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(sound.begin(), sound.begin() + length);
    const RtfResult result = decompressRtf(cut);
    EXPECT_NE(RtfResult::Ok, result.status);
    EXPECT_EQ(
        length < kRtfHeaderSize ? RtfResult::TooShort : RtfResult::Truncated,
        result.status);
  }
}

// The decoder as the format describes it, a byte at a time through a
// 4096-byte ring, to hold the fast one to.
RtfResult plainDecompress(const Bytes& stored) {
  RtfResult result;
  auto le32 = [&](std::size_t at) {
    return std::uint32_t(stored[at]) | std::uint32_t(stored[at + 1]) << 8 |
           std::uint32_t(stored[at + 2]) << 16 |
           std::uint32_t(stored[at + 3]) << 24;
  };
  const std::uint32_t rawSize = le32(4);
  const std::size_t end = std::uint64_t(le32(0)) + 4;  // callers keep it true
  const bool crcMatches = rtfCrc(stored.data() + 16, end - 16) == le32(12);
  std::array<unsigned char, 4096> ring{};
  std::copy(kRtfInitialDictionary,
            kRtfInitialDictionary + kRtfInitialDictionarySize, ring.begin());
  std::uint32_t write = kRtfInitialDictionarySize;
  std::uint64_t produced = 0;
  auto emit = [&](unsigned char c) {
    ring[write] = c;
    write = (write + 1) % 4096;
    if (result.rtf.size() < rawSize) {
      result.rtf.push_back(c);
    }
    ++produced;
  };
  bool ended = false;
  std::size_t pos = 16;
  while (!ended && pos < end) {
    const unsigned char control = stored[pos++];
    for (int bit = 0; bit < 8 && !ended && pos < end; ++bit) {
      if ((control & (1u << bit)) == 0) {
        emit(stored[pos++]);
        continue;
      }
      if (end - pos < 2) {
        pos = end;
        break;
      }
      const std::uint32_t word =
          std::uint32_t(stored[pos]) << 8 | stored[pos + 1];
      pos += 2;
      if ((word >> 4) == write) {
        ended = true;
        break;
      }
      for (std::uint32_t k = 0; k < (word & 0x0F) + 2; ++k) {
        emit(ring[((word >> 4) + k) % 4096]);
      }
    }
  }
  result.status = !crcMatches           ? RtfResult::BadCrc
                  : !ended              ? RtfResult::NoEndMarker
                  : produced != rawSize ? RtfResult::SizeMismatch
                                        : RtfResult::Ok;
  return result;
}

TEST(DecompressRtf, MatchesTheByteAtATimeDecoder) {
  // Random runs of literals and references, near and far, into the initial
  // dictionary and the zeros behind it, overlapping and not; with RAWSIZE
  // true, short and long; with and without the end marker; and cut. The
  // fast path takes whole groups while there is room for them, so the
  // edges of that room are where it can go wrong.
  std::mt19937 random(12345);
  auto below = [&](std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::vector<Token> tokens;
    const std::uint32_t count = below(round % 10 == 0 ? 6000 : 300);
    std::uint32_t position = kRtfInitialDictionarySize;
    std::uint64_t size = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      Token t = below(3) == 0 ? lit(static_cast<char>(below(256)))
                              : ref(below(4096), 2 + below(16));
      if (t.reference && t.offset == position) {
        t = lit('x');  // not an end marker before the end
      }
      if (t.reference && below(4) == 0) {
        t.offset = (position + 4096 - 1 - below(20)) % 4096;  // overlapping
      }
      position = (position + (t.reference ? t.length : 1)) % 4096;
      size += t.reference ? t.length : 1;
      tokens.push_back(t);
    }
    const std::uint32_t rawSize =
        below(3) == 0   ? static_cast<std::uint32_t>(size)
        : below(2) == 0 ? below(static_cast<std::uint32_t>(size) + 1)
                        : static_cast<std::uint32_t>(size) + below(300);
    Bytes stored = compress(tokens, rawSize, below(5) != 0);
    if (below(4) == 0) {
      // Cut, with COMPSIZE made to agree so that the contents decode.
      stored.resize(kRtfHeaderSize + below(static_cast<std::uint32_t>(
                                         stored.size() - kRtfHeaderSize + 1)));
      kivtest::patchU32(stored, 0,
                        static_cast<std::uint32_t>(stored.size() - 4));
    }
    const RtfResult expected = plainDecompress(stored);
    const RtfResult got = decompressRtf(stored);
    EXPECT_EQ(expected.status, got.status) << describe(got.status);
    ASSERT_EQ(expected.rtf, got.rtf);
  }
}

TEST(RtfCrc, TakesAnyLengthAndSplit) {
  // The eight-byte steps against one byte at a time, for every length
  // round a multiple of eight and for a CRC carried over from a first part.
  Bytes data(100);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i * 37 + 11);
  }
  for (std::size_t length = 0; length <= data.size(); ++length) {
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < length; ++i) {
      expected = rtfCrc(&data[i], 1, expected);
    }
    EXPECT_EQ(expected, rtfCrc(data.data(), length)) << length;
    const std::size_t half = length / 3;
    EXPECT_EQ(expected, rtfCrc(data.data() + half, length - half,
                               rtfCrc(data.data(), half)))
        << length;
  }
}

}  // namespace
}  // namespace kivmsg
