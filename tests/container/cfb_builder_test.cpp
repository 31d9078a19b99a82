// Checks the fixture writer against the format document with a decoder of
// its own, kept deliberately naive here, so that the reader's tests stand on
// files known to be sound.

#include "testing/cfb_builder.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/example_message.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::CfbLayout;

std::uint32_t u16(const Bytes& b, std::size_t p) {
  return std::uint32_t(b.at(p)) | std::uint32_t(b.at(p + 1)) << 8;
}
std::uint32_t u32(const Bytes& b, std::size_t p) {
  return u16(b, p) | u16(b, p + 2) << 16;
}

constexpr std::uint32_t kEof = 0xFFFFFFFE;
constexpr std::uint32_t kFree = 0xFFFFFFFF;

// The FAT as the header's and the DIFAT's lists of FAT blocks give it.
std::vector<std::uint32_t> readFat(const Bytes& image, const CfbLayout& l) {
  const std::uint32_t count = u32(image, 44);
  std::vector<std::uint32_t> fatBlocks;
  for (std::uint32_t i = 0; i < count && i < 109; ++i) {
    fatBlocks.push_back(u32(image, 76 + 4 * i));
  }
  std::uint32_t difat = u32(image, 68);
  for (std::uint32_t d = 0; d < u32(image, 72); ++d) {
    const std::size_t base = l.blockOffset(difat);
    for (std::uint32_t k = 0; k + 1 < l.blockSize / 4; ++k) {
      if (fatBlocks.size() < count)
        fatBlocks.push_back(u32(image, base + 4 * k));
    }
    difat = u32(image, base + l.blockSize - 4);
  }
  EXPECT_EQ(kEof, difat) << "the DIFAT chain ends in end-of-chain";
  std::vector<std::uint32_t> fat;
  for (std::uint32_t b : fatBlocks) {
    for (std::uint32_t k = 0; k < l.blockSize / 4; ++k) {
      fat.push_back(u32(image, l.blockOffset(b) + 4 * k));
    }
  }
  return fat;
}

std::vector<std::uint32_t> chainOf(const std::vector<std::uint32_t>& table,
                                   std::uint32_t start) {
  std::vector<std::uint32_t> chain;
  while (start != kEof) {
    if (start >= table.size() || chain.size() > table.size()) {
      ADD_FAILURE() << "broken chain at " << start;
      break;
    }
    chain.push_back(start);
    start = table[start];
  }
  return chain;
}

Bytes concat(const Bytes& image, const std::vector<std::uint32_t>& blocks,
             std::size_t blockSize, std::size_t first) {
  Bytes out;
  for (std::uint32_t b : blocks) {
    const std::size_t off = first + std::size_t(b) * blockSize;
    out.insert(out.end(), image.begin() + off, image.begin() + off + blockSize);
  }
  return out;
}

// A stream's bytes, by its directory entry, through the tables.
Bytes readStream(const Bytes& image, const CfbLayout& l, std::uint32_t index) {
  const std::vector<std::uint32_t> fat = readFat(image, l);
  const std::size_t entry = l.entryOffset(index);
  const std::uint32_t start = u32(image, entry + 116);
  const std::uint32_t size = u32(image, entry + 120);
  Bytes data;
  if (size < 4096) {
    const Bytes miniFat =
        concat(image, chainOf(fat, u32(image, 60)), l.blockSize, l.blockSize);
    std::vector<std::uint32_t> mini;
    for (std::size_t p = 0; p + 4 <= miniFat.size(); p += 4) {
      mini.push_back(u32(miniFat, p));
    }
    const std::size_t root = l.entryOffset(0);
    const Bytes container = concat(image, chainOf(fat, u32(image, root + 116)),
                                   l.blockSize, l.blockSize);
    EXPECT_GE(container.size(), u32(image, root + 120));
    data = concat(container, chainOf(mini, start), l.smallBlockSize, 0);
  } else {
    data = concat(image, chainOf(fat, start), l.blockSize, l.blockSize);
  }
  EXPECT_GE(data.size(), size);
  data.resize(size);
  return data;
}

std::string entryName(const Bytes& image, const CfbLayout& l,
                      std::uint32_t index) {
  const std::size_t p = l.entryOffset(index);
  const std::uint32_t length = u16(image, p + 64);
  std::string name;
  for (std::uint32_t j = 0; j + 2 < length; j += 2) {
    EXPECT_EQ(0, image[p + j + 1]);
    name += static_cast<char>(image[p + j]);
  }
  EXPECT_EQ(0, u16(image, p + length - 2)) << "terminator";
  return name;
}

// Pre-order of a sibling tree: node, left subtree, right subtree.
void preOrder(const Bytes& image, const CfbLayout& l, std::uint32_t index,
              std::vector<std::string>& out) {
  if (index == kFree)
    return;
  const std::size_t p = l.entryOffset(index);
  out.push_back(entryName(image, l, index));
  preOrder(image, l, u32(image, p + 68), out);
  preOrder(image, l, u32(image, p + 72), out);
}

std::vector<std::string> listing(const Bytes& image, const CfbLayout& l,
                                 const std::string& storage) {
  std::vector<std::string> out;
  preOrder(image, l, u32(image, l.entryOffset(l.entryIndex.at(storage)) + 76),
           out);
  return out;
}

Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<unsigned char>((i * 31 + seed * 7 + i / 251) & 0xFF);
  }
  return b;
}

TEST(CfbBuilderHeader, HoldsTheFormatsFieldsForBothVersions) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    CfbLayout l;
    const Bytes image = CfbBuilder(major).addStream("/s", "abc").build(&l);
    const std::uint32_t bs = major == 4 ? 4096 : 512;
    ASSERT_EQ(bs, l.blockSize);
    const Bytes magic = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    EXPECT_EQ(magic, Bytes(image.begin(), image.begin() + 8));
    for (std::size_t i = 8; i < 24; ++i)
      EXPECT_EQ(0, image[i]);
    EXPECT_EQ(0x3Eu, u16(image, 24));
    EXPECT_EQ(std::uint32_t(major), u16(image, 26));
    EXPECT_EQ(0xFFFEu, u16(image, 28));
    EXPECT_EQ(major == 4 ? 12u : 9u, u16(image, 30));
    EXPECT_EQ(6u, u16(image, 32));
    EXPECT_EQ(major == 4 ? l.directoryBlocks.size() : 0u, u32(image, 40));
    EXPECT_EQ(1u, u32(image, 44));
    EXPECT_EQ(l.directoryBlocks.front(), u32(image, 48));
    EXPECT_EQ(4096u, u32(image, 56));
    EXPECT_EQ(l.miniFatBlocks.front(), u32(image, 60));
    EXPECT_EQ(1u, u32(image, 64));
    EXPECT_EQ(kEof, u32(image, 68));
    EXPECT_EQ(0u, u32(image, 72));
    EXPECT_EQ(l.fatBlocks.front(), u32(image, 76));
    for (std::uint32_t i = 1; i < 109; ++i)
      EXPECT_EQ(kFree, u32(image, 76 + 4 * i));
    // Version 4 pads the header to a whole block.
    for (std::size_t i = 512; i < bs; ++i)
      ASSERT_EQ(0, image[i]) << i;
    EXPECT_EQ(0u, image.size() % bs);
    EXPECT_EQ(image.size(), l.fileSize);
  }
}

TEST(CfbBuilderTables, MarkTheirOwnBlocksAndEndEveryChain) {
  CfbLayout l;
  const Bytes image = CfbBuilder()
                          .addStream("/big", pattern(5000, 1))
                          .addStream("/small", pattern(100, 2))
                          .build(&l);
  const std::vector<std::uint32_t> fat = readFat(image, l);
  for (std::uint32_t b : l.fatBlocks)
    EXPECT_EQ(0xFFFFFFFDu, fat[b]);
  EXPECT_EQ(l.directoryBlocks, chainOf(fat, u32(image, 48)));
  EXPECT_EQ(l.miniFatBlocks, chainOf(fat, u32(image, 60)));
  EXPECT_EQ(l.miniStreamBlocks,
            chainOf(fat, u32(image, l.entryOffset(0) + 116)));
  EXPECT_EQ(
      l.streamBlocks.at("/big"),
      chainOf(fat, u32(image, l.entryOffset(l.entryIndex.at("/big")) + 116)));
  // Every block past the file's last is free.
  const std::size_t blocks = image.size() / l.blockSize - 1;
  for (std::size_t b = blocks; b < fat.size(); ++b)
    EXPECT_EQ(kFree, fat[b]);
  // The root's size is the mini stream's: two small blocks for 100 bytes.
  EXPECT_EQ(128u, u32(image, l.entryOffset(0) + 120));
  EXPECT_EQ(5u, image[l.entryOffset(0) + 66]);
  EXPECT_EQ("Root Entry", entryName(image, l, 0));
}

TEST(CfbBuilderStreams, ReadBackThroughTheTables) {
  const std::size_t sizes[] = {0, 1, 63, 64, 65, 100, 4095, 4096, 4097, 10000};
  for (int major : {3, 4}) {
    for (bool interleave : {false, true}) {
      SCOPED_TRACE(std::to_string(major) + (interleave ? " interleaved" : ""));
      CfbBuilder builder(major);
      builder.interleave(interleave);
      for (std::size_t i = 0; i < std::size(sizes); ++i) {
        builder.addStream("/d/s" + std::to_string(i),
                          pattern(sizes[i], static_cast<unsigned>(i)));
      }
      CfbLayout l;
      const Bytes image = builder.build(&l);
      for (std::size_t i = 0; i < std::size(sizes); ++i) {
        const std::string path = "/d/s" + std::to_string(i);
        SCOPED_TRACE(path);
        const std::uint32_t index = l.entryIndex.at(path);
        EXPECT_EQ(sizes[i] > 0 && sizes[i] < 4096,
                  l.miniStreams.count(path) == 1);
        if (sizes[i] == 0) {
          EXPECT_EQ(kEof, u32(image, l.entryOffset(index) + 116));
        }
        EXPECT_EQ(pattern(sizes[i], static_cast<unsigned>(i)),
                  readStream(image, l, index));
      }
      if (interleave) {
        const auto& a = l.streamBlocks.at("/d/s8");
        EXPECT_NE(a[0] + 1, a[1]) << "interleaved chains are not contiguous";
      }
    }
  }
}

TEST(CfbBuilderStreams, ReadBackWithOddBlockSizes) {
  struct Case {
    std::uint32_t shift, smallShift;
  };
  const Case cases[] = {{7, 6}, {7, 7}, {8, 3}, {10, 0}, {13, 6}, {17, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shift) + "/" + std::to_string(c.smallShift));
    CfbLayout l;
    CfbBuilder builder;
    builder.blockShift(c.shift).smallBlockShift(c.smallShift).interleave(true);
    const std::size_t sizes[] = {1, 100, 4095, 4096, 9000};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      builder.addStream("/s" + std::to_string(i),
                        pattern(sizes[i], static_cast<unsigned>(i)));
    }
    const Bytes image = builder.build(&l);
    EXPECT_EQ(c.shift, u16(image, 30));
    EXPECT_EQ(c.smallShift, u16(image, 32));
    EXPECT_EQ(1u << c.shift, l.blockSize);
    EXPECT_GE(image.size(), 512u);
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      EXPECT_EQ(
          pattern(sizes[i], static_cast<unsigned>(i)),
          readStream(image, l, l.entryIndex.at("/s" + std::to_string(i))));
    }
    // No block in use overlaps the header.
    for (const auto& s : l.streamBlocks) {
      if (l.miniStreams.count(s.first))
        continue;
      for (std::uint32_t b : s.second)
        EXPECT_GE(l.blockOffset(b), 512u);
    }
    for (std::uint32_t b : l.directoryBlocks)
      EXPECT_GE(l.blockOffset(b), 512u);
    for (std::uint32_t b : l.fatBlocks)
      EXPECT_GE(l.blockOffset(b), 512u);
  }
}

TEST(CfbBuilderMetaTable, ListsTheFatBlocksPastTheHeader) {
  struct Case {
    std::uint32_t fatBlocks;
    std::size_t difatBlocks;
  };
  const Case cases[] = {{109, 0}, {110, 1}, {236, 1}, {237, 2}, {400, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fatBlocks);
    CfbLayout l;
    const Bytes image = CfbBuilder()
                            .minFatBlocks(c.fatBlocks)
                            .addStream("/s", pattern(6000, 3))
                            .build(&l);
    EXPECT_EQ(c.fatBlocks, u32(image, 44));
    EXPECT_EQ(c.difatBlocks, l.difatBlocks.size());
    EXPECT_EQ(c.difatBlocks, u32(image, 72));
    EXPECT_EQ(c.difatBlocks ? l.difatBlocks.front() : kEof, u32(image, 68));
    for (std::uint32_t i = 109; i < c.fatBlocks; ++i) {
      EXPECT_EQ(l.fatBlocks[i], u32(image, l.difatEntryOffset(i - 109)));
    }
    const std::vector<std::uint32_t> fat = readFat(image, l);
    for (std::uint32_t b : l.difatBlocks)
      EXPECT_EQ(0xFFFFFFFCu, fat[b]);
    EXPECT_EQ(pattern(6000, 3), readStream(image, l, l.entryIndex.at("/s")));
  }
}

TEST(CfbBuilderMetaTable, IsUsedWhenTheFatOutgrowsTheHeader) {
  // 110 FAT blocks of 128 links describe more than 109 * 128 blocks.
  CfbLayout l;
  const Bytes data = pattern(109 * 128 * 512, 4);
  const Bytes image = CfbBuilder().addStream("/huge", data).build(&l);
  EXPECT_EQ(110u, l.fatBlocks.size());
  EXPECT_EQ(1u, l.difatBlocks.size());
  EXPECT_EQ(data, readStream(image, l, l.entryIndex.at("/huge")));
}

TEST(CfbBuilderTree, ShapesTheSiblingTreeAsAsked) {
  struct Case {
    const char* what;
    kivtest::ChildOrder order;
    kivtest::TreeShape shape;
    std::vector<std::string> preOrder;
  };
  using kivtest::ChildOrder;
  using kivtest::TreeShape;
  // Format order of {b, aa, A, c, ddd}: A b c aa ddd (length first).
  const Case cases[] = {
      {"sorted balanced",
       ChildOrder::Sorted,
       TreeShape::Balanced,
       {"c", "b", "A", "ddd", "aa"}},
      {"sorted right chain",
       ChildOrder::Sorted,
       TreeShape::RightChain,
       {"A", "b", "c", "aa", "ddd"}},
      {"insertion right chain",
       ChildOrder::Insertion,
       TreeShape::RightChain,
       {"b", "aa", "A", "c", "ddd"}},
      {"insertion left chain",
       ChildOrder::Insertion,
       TreeShape::LeftChain,
       {"ddd", "c", "A", "aa", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CfbLayout l;
    CfbBuilder builder;
    builder.childOrder(c.order).treeShape(c.shape);
    for (const char* name : {"b", "aa", "A", "c", "ddd"}) {
      builder.addStream(std::string("/") + name, name);
    }
    const Bytes image = builder.build(&l);
    EXPECT_EQ(c.preOrder, listing(image, l, "/"));
  }
}

TEST(CfbBuilderTree, NestsStoragesAndLeavesFreeSlotsEmpty) {
  CfbLayout l;
  const Bytes image = CfbBuilder()
                          .addStream("/a/b/s", "x")
                          .addStorage("/a/empty")
                          .extraDirectoryEntries(5)
                          .build(&l);
  EXPECT_EQ((std::vector<std::string>{"a"}), listing(image, l, "/"));
  // Balanced over {b, empty}: the second is the root, the first its left.
  EXPECT_EQ((std::vector<std::string>{"empty", "b"}), listing(image, l, "/a"));
  EXPECT_EQ((std::vector<std::string>{"s"}), listing(image, l, "/a/b"));
  EXPECT_TRUE(listing(image, l, "/a/empty").empty());
  const std::size_t a = l.entryOffset(l.entryIndex.at("/a"));
  EXPECT_EQ(1, image[a + 66]);
  EXPECT_EQ(0u, u32(image, a + 116));
  EXPECT_EQ(0u, u32(image, a + 120));
  EXPECT_EQ(2, image[l.entryOffset(l.entryIndex.at("/a/b/s")) + 66]);
  ASSERT_EQ(5u, l.entryCount);
  for (std::uint32_t i = l.entryCount; i < l.entryCount + 5; ++i) {
    const std::size_t p = l.entryOffset(i);
    EXPECT_EQ(0u, u16(image, p + 64));
    EXPECT_EQ(0, image[p + 66]);
    EXPECT_EQ(kFree, u32(image, p + 68));
    EXPECT_EQ(kFree, u32(image, p + 76));
  }
}

TEST(CfbBuilderHelpers, SpellNamesAndBytes) {
  EXPECT_EQ("__substg1.0_0037001F", kivtest::prop("0037", "001F"));
  EXPECT_EQ((Bytes{'a', 0, 'B', 0}), kivtest::utf16le("aB"));
  EXPECT_EQ((Bytes{'a', 0, 'b'}), kivtest::bytes(std::string("a\0b", 3)));
  Bytes b(2);
  kivtest::patchU32(b, 1, 0x11223344);
  EXPECT_EQ((Bytes{0, 0x44, 0x33, 0x22, 0x11}), b);
  kivtest::patchU16(b, 0, 0xABCD);
  EXPECT_EQ((Bytes{0xCD, 0xAB, 0x33, 0x22, 0x11}), b);
}

TEST(ExampleMessage, CommittedFileIsWhatTheWriterMakes) {
  const std::string path =
      std::string(KIVMSG_SOURCE_DIR) + "/examples/example.msg";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const Bytes committed((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  EXPECT_TRUE(committed == kivtest::exampleMessage())
      << "regenerate with build/bin/make_example";
}

}  // namespace
