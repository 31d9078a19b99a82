// The compressed RTF decoder, with its fast paths (whole groups without
// checks, fixed-size copies, the CRC eight bytes at a time), held to a
// plain decoder written here byte by byte from [MS-OXRTFCP]: on streams
// made of references of every distance and length, on every corpus stream
// and on each of them damaged at random, status and output alike.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivmsg/message.h"
#include "message/rtfcompressed.h"
#include "testing/cfb_builder.h"
#include "tests/message/msg_builder.h"

namespace kivmsg {
namespace {

using kivtest::Bytes;

// Each corpus stream and the file it came from.
struct CorpusStream {
  std::string file;
  Bytes stream;
};

std::vector<CorpusStream> corpusStreams() {
  std::vector<LoadResult> loaded;
  std::vector<CorpusStream> out;
  for (const kivtest::MessageOfFile& m : kivtest::messagesOfFiles(
           std::string(KIVMSG_CORPUS_DIR) + "/msg", loaded)) {
    if (!m.message->rtfCompressed.empty()) {
      out.push_back({m.file, m.message->rtfCompressed});
    }
  }
  return out;
}

// Items at random, references mostly near (overlapping what they write)
// or reaching back before the output into the initial dictionary, with
// the end marker at the end or, now and then, in the middle.
Bytes madeStream(std::mt19937& rng) {
  Bytes contents;
  std::uint32_t position = kRtfInitialDictionarySize;
  const std::size_t groups = rng() % 300;
  for (std::size_t g = 0; g < groups; ++g) {
    const auto control = static_cast<unsigned char>(rng());
    contents.push_back(control);
    for (int bit = 0; bit < 8; ++bit) {
      if ((control & (1u << bit)) == 0) {
        contents.push_back(
            static_cast<unsigned char>("ab{}\\ \r\n"[rng() % 8]));
        position = (position + 1) % 4096;
        continue;
      }
      const std::uint32_t kinds[] = {1, 2, 3, 8, 16, 17, 18, 40, 300, 4095};
      const std::uint32_t distance =
          rng() % 200 == 0 ? 0 : kinds[rng() % std::size(kinds)];
      const std::uint32_t length = rng() % 16;
      const std::uint32_t offset = (position + 4096 - distance) % 4096;
      const std::uint32_t word = offset << 4 | length;
      contents.push_back(static_cast<unsigned char>(word >> 8));
      contents.push_back(static_cast<unsigned char>(word));
      position = (position + length + 2) % 4096;
    }
  }
  contents.push_back(1);
  const std::uint32_t word = position << 4;
  contents.push_back(static_cast<unsigned char>(word >> 8));
  contents.push_back(static_cast<unsigned char>(word));
  Bytes out;
  kivtest::patchU32(out, 0, static_cast<std::uint32_t>(contents.size() + 12));
  kivtest::patchU32(out, 4, static_cast<std::uint32_t>(rng() % 40000));
  kivtest::patchU32(out, 8, kRtfCompressed);
  kivtest::patchU32(out, 12, rtfCrc(contents.data(), contents.size()));
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

Bytes damaged(Bytes stream, std::mt19937& rng) {
  const int damages = static_cast<int>(rng() % 4);
  for (int i = 0; i < damages && !stream.empty(); ++i) {
    const std::size_t at = rng() % stream.size();
    switch (rng() % 4) {
      case 0:
        stream.resize(at);
        break;
      case 1:
        stream[at] = static_cast<unsigned char>(rng());
        break;
      case 2:
        // A size field that lies, small or large.
        if (stream.size() >= 8) {
          // One draw to a statement, so that the streams are the same
          // whichever order a compiler works arguments out in.
          const std::size_t field = (rng() % 2) * 4;
          const bool small = rng() % 2 == 0;
          const std::uint32_t value =
              static_cast<std::uint32_t>(small ? rng() % 5000 : rng());
          kivtest::patchU32(stream, field, value);
        }
        break;
      default:
        stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(std::min(
                                          stream.size(), at + rng() % 32)));
        break;
    }
  }
  return stream;
}

// The decoder as [MS-OXRTFCP] section 3.1.3 lays it out, one byte at a
// time: a 4096-byte dictionary that starts with the 207 bytes of section
// 3.1.3.1 and the write position after them; each control byte's bits,
// lowest first, say literal (one byte) or reference (twelve bits of
// dictionary offset and four of length less two, big-endian), and a
// reference to the write position itself ends the data. The CRC is the
// bitwise one of section 3.1.3.2 over every byte after the header up to
// COMPSIZE. Damage as kivmsg/rtf.h words it: the input ends at COMPSIZE or
// where the stream does, whichever comes first; the output is what the
// input decodes to, cut at RAWSIZE; the status names the first of
// Truncated, BadCrc, NoEndMarker and SizeMismatch that holds.
RtfResult plainDecompress(const Bytes& stored) {
  static const std::string kDictionaryStart =
      "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman "
      "\\fswiss \\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New "
      "RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
      "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
  RtfResult result;
  if (stored.size() < 16) {
    result.status = RtfResult::TooShort;
    return result;
  }
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t(stored[at]) | std::uint32_t(stored[at + 1]) << 8 |
           std::uint32_t(stored[at + 2]) << 16 |
           std::uint32_t(stored[at + 3]) << 24;
  };
  const std::uint32_t compSize = u32(0);
  const std::uint32_t rawSize = u32(4);
  const std::uint32_t compType = u32(8);
  if (compType != 0x75465A4C && compType != 0x414C454D) {  // LZFu, MELA
    result.status = RtfResult::UnknownType;
    return result;
  }
  const bool truncated = std::uint64_t(compSize) + 4 > stored.size();
  const std::size_t end = truncated ? stored.size() : std::size_t(compSize) + 4;
  Bytes input;
  for (std::size_t i = 16; i < end; ++i) {
    input.push_back(stored[i]);
  }

  if (compType == 0x414C454D) {
    // Stored as is, with no CRC to check.
    input.resize(std::min<std::uint64_t>(input.size(), rawSize));
    result.rtf = input;
    result.status = truncated ? RtfResult::Truncated : RtfResult::Ok;
    return result;
  }

  Bytes output;
  std::vector<unsigned char> dictionary(4096, 0);
  std::copy(kDictionaryStart.begin(), kDictionaryStart.end(),
            dictionary.begin());
  std::size_t write = kDictionaryStart.size();
  std::size_t pos = 0;
  bool ended = false;
  while (!ended && pos < input.size()) {
    const unsigned char control = input[pos++];
    for (int bit = 0; bit < 8 && !ended && pos < input.size(); ++bit) {
      if ((control >> bit & 1) == 0) {
        output.push_back(input[pos]);
        dictionary[write] = input[pos++];
        write = (write + 1) % 4096;
        continue;
      }
      if (pos + 2 > input.size()) {
        pos = input.size();  // half a reference: the input is done
        break;
      }
      const std::size_t word = std::size_t(input[pos]) << 8 | input[pos + 1];
      pos += 2;
      std::size_t offset = word >> 4;
      if (offset == write) {
        ended = true;
        break;
      }
      for (std::size_t k = 0; k < (word & 15) + 2; ++k) {
        const unsigned char c = dictionary[offset];
        output.push_back(c);
        dictionary[write] = c;
        offset = (offset + 1) % 4096;
        write = (write + 1) % 4096;
      }
    }
  }
  std::uint32_t crc = 0;
  for (unsigned char c : input) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  if (truncated) {
    result.status = RtfResult::Truncated;
  } else if (crc != u32(12)) {
    result.status = RtfResult::BadCrc;
  } else if (!ended) {
    result.status = RtfResult::NoEndMarker;
  } else if (output.size() != rawSize) {
    result.status = RtfResult::SizeMismatch;
  }
  output.resize(std::min<std::uint64_t>(output.size(), rawSize));
  result.rtf = output;
  return result;
}

// The first difference between the decoder and the plain one, if any.
::testing::AssertionResult decodesAsThePlainDecoder(const Bytes& stream) {
  const RtfResult fast = decompressRtf(stream);
  const RtfResult plain = plainDecompress(stream);
  if (fast.status != plain.status) {
    return ::testing::AssertionFailure()
           << "status " << describe(fast.status) << ", the plain decoder's "
           << describe(plain.status);
  }
  if (fast.rtf != plain.rtf) {
    const auto differ = std::mismatch(fast.rtf.begin(), fast.rtf.end(),
                                      plain.rtf.begin(), plain.rtf.end());
    return ::testing::AssertionFailure()
           << fast.rtf.size() << " bytes, the plain decoder's "
           << plain.rtf.size() << ", first apart at byte "
           << (differ.first - fast.rtf.begin());
  }
  return ::testing::AssertionSuccess();
}

TEST(RtfDecompressionDifferential, DecodesMadeStreamsAsThePlainDecoder) {
  std::mt19937 rng(20261226);
  for (int i = 0; i < 5000; ++i) {
    const Bytes stream = madeStream(rng);
    ASSERT_TRUE(decodesAsThePlainDecoder(stream)) << "made stream " << i;
    ASSERT_TRUE(decodesAsThePlainDecoder(damaged(stream, rng)))
        << "made stream " << i << ", damaged";
  }
}

TEST(RtfDecompressionDifferential, DecodesRealStreamsAsThePlainDecoder) {
  const std::vector<CorpusStream> corpus = corpusStreams();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus at " KIVMSG_CORPUS_DIR
                    "/msg (set KIVMSG_CORPUS_DIR)";
  }
  std::mt19937 damage(20261227);
  for (const CorpusStream& real : corpus) {
    SCOPED_TRACE(real.file);
    ASSERT_TRUE(decodesAsThePlainDecoder(real.stream));
    for (int k = 0; k < 20; ++k) {
      ASSERT_TRUE(decodesAsThePlainDecoder(damaged(real.stream, damage)))
          << "damaged, round " << k;
    }
  }
}

}  // namespace
}  // namespace kivmsg
