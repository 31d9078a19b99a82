// The compressed RTF decoder against the reference copy of itself from
// before its fast paths, whose CRC is taken a bit at a time: the corpus
// streams, the same damaged at random, and streams made of references of
// every distance and length. Status and output must agree exactly.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "kivmsg/message.h"
#include "message/rtfcompressed.h"
#include "testing/cfb_builder.h"
#include "tests/message/rtfcompressed_reference.h"

namespace kivmsg {
namespace {

namespace fs = std::filesystem;
using kivtest::Bytes;

std::vector<Bytes> corpusStreams() {
  std::vector<Bytes> out;
  const fs::path folder = fs::path(KIVMSG_CORPUS_DIR) / "msg";
  if (!fs::is_directory(folder)) {
    return out;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".msg") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const LoadResult loaded = load(file.string());
    if (!loaded.ok()) {
      continue;
    }
    std::vector<const Message*> messages{loaded.message.get()};
    while (!messages.empty()) {
      const Message& m = *messages.back();
      messages.pop_back();
      for (const Attachment& a : m.attachments) {
        if (a.message) {
          messages.push_back(a.message.get());
        }
      }
      if (!m.rtfCompressed.empty()) {
        out.push_back(m.rtfCompressed);
      }
    }
  }
  return out;
}

// Items at random, references mostly near (overlapping what they write)
// or reaching back before the output into the initial dictionary, with
// the end marker at the end or, now and then, in the middle.
Bytes made(std::mt19937& rng) {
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
          kivtest::patchU32(stream, (rng() % 2) * 4,
                            rng() % 2 == 0 ? rng() % 5000 : rng());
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

TEST(RtfDecompressionDifferential, DecodesAsTheReferenceDoes) {
  std::mt19937 rng(20261226);
  std::vector<Bytes> streams = corpusStreams();
  const std::size_t real = streams.size();
  for (std::size_t i = 0; i < real; ++i) {
    for (int k = 0; k < 20; ++k) {
      streams.push_back(damaged(streams[i], rng));
    }
  }
  for (int i = 0; i < 5000; ++i) {
    const Bytes stream = made(rng);
    streams.push_back(stream);
    streams.push_back(damaged(stream, rng));
  }
  int differences = 0;
  for (const Bytes& stream : streams) {
    const RtfResult expected = reference::decompressRtf(stream);
    const RtfResult actual = decompressRtf(stream);
    if (actual.status != expected.status || actual.rtf != expected.rtf) {
      if (++differences <= 5) {
        ADD_FAILURE() << "a stream of " << stream.size()
                      << " bytes decodes otherwise: " << describe(actual.status)
                      << ", " << actual.rtf.size() << " bytes, against "
                      << describe(expected.status) << ", "
                      << expected.rtf.size();
      }
    }
  }
  std::printf("[ compared ] %zu streams (%zu from the corpus), %d differ\n",
              streams.size(), real, differences);
  EXPECT_EQ(0, differences);
}

}  // namespace
}  // namespace kivmsg
