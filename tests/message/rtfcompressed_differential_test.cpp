// The compressed RTF decoder held to what it made before its fast paths:
// of the corpus streams, the same damaged at random, and streams made of
// references of every distance and length, status and output alike.

#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "kivmsg/message.h"
#include "message/rtfcompressed.h"
#include "testing/cfb_builder.h"
#include "tests/message/msg_builder.h"

namespace kivmsg {
namespace {

using kivtest::Bytes;

std::vector<Bytes> corpusStreams() {
  std::vector<LoadResult> loaded;
  std::vector<Bytes> out;
  for (const Message* m : kivtest::messagesOfFiles(
           std::string(KIVMSG_CORPUS_DIR) + "/msg", loaded)) {
    if (!m->rtfCompressed.empty()) {
      out.push_back(m->rtfCompressed);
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

// What the decoder made of a set of streams, as one digest: the status and
// the bytes of each, in order, the bytes with their length.
class Digest {
 public:
  void add(const RtfResult& result) {
    ++count;
    const auto status = static_cast<unsigned char>(result.status);
    sha.update(&status, 1);
    const std::uint64_t size = result.rtf.size();
    sha.update(&size, sizeof size);
    sha.update(result.rtf.data(), result.rtf.size());
  }
  std::string hex() { return sha.hexDigest(); }
  int count = 0;

 private:
  kivcommon::Sha256 sha;
};

// The digests were taken from the decoder as it was before its fast paths,
// with its CRC taken a bit at a time, which these streams were first
// compared with one by one. A change meant to alter what streams decode to
// must say so by new digests, which the failure prints.
TEST(RtfDecompressionDifferential, DecodesAsBeforeItsFastPaths) {
  Digest made;
  std::mt19937 rng(20261226);
  for (int i = 0; i < 5000; ++i) {
    const Bytes stream = madeStream(rng);
    made.add(decompressRtf(stream));
    made.add(decompressRtf(damaged(stream, rng)));
  }
  EXPECT_EQ("62d908f209c0870c86fac6c4b0dadce255d0c2c9261e94dcb96706281764b2b7",
            made.hex())
      << made.count << " made streams";

  const std::vector<Bytes> corpus = corpusStreams();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus in " << KIVMSG_CORPUS_DIR;
  }
  Digest real;
  std::mt19937 damage(20261227);
  for (const Bytes& stream : corpus) {
    real.add(decompressRtf(stream));
    for (int k = 0; k < 20; ++k) {
      real.add(decompressRtf(damaged(stream, damage)));
    }
  }
  EXPECT_EQ("281ff3922066ae6030c9ea75d0b6616f8d952f20051cb3d92e0babe1dead40a0",
            real.hex())
      << real.count << " corpus streams, as they are and damaged";
}

}  // namespace
}  // namespace kivmsg
