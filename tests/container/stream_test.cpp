// Streams and storage queries: what a path lists, whether it is a storage,
// and which bytes a read delivers from small and big blocks; files written
// by the fixture writer read back whole.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/container_listing.h"
#include "testing/example_message.h"
#include "tests/container/container_test_util.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::CfbLayout;
using kivtest::ListingRow;
using kivtest::OpenedImage;
using kivtest::patchU32;
using kivtest::pattern;
using kivtest::readWhole;
using SSFUNCTIONS::Storage;
using SSFUNCTIONS::Stream;

using Names = std::vector<std::string>;

Bytes part(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + from, b.begin() + from + n);
}

TEST(StreamRead, DeliversSmallBlocksByPositionAndLimit) {
  const Bytes data = pattern(100, 1);
  // Interleaved with another small stream, so the two blocks lie apart.
  OpenedImage opened(CfbBuilder()
                         .interleave(true)
                         .addStream("/ss", data)
                         .addStream("/other", pattern(300, 2))
                         .build());
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/ss");
  ASSERT_FALSE(stream.fail());
  EXPECT_EQ(100u, stream.size());
  SSFUNCTIONS::StreamIO& io = *stream.reader;
  Bytes buffer(1000, 0xAA);
  struct Case {
    std::uint32_t pos, limit, count;
  };
  // The read is bounded by the chain, not the size: two blocks, 128 bytes.
  const Case cases[] = {{0, 1000, 128}, {0, 100, 100}, {70, 10, 10},
                        {60, 10, 10},   {127, 10, 1},  {128, 10, 0},
                        {5000, 10, 0},  {0, 0, 0},     {64, 64, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.limit));
    EXPECT_EQ(c.count, io.read(c.pos, buffer.data(), c.limit));
    const std::size_t real =
        c.pos < 100 ? std::min<std::size_t>(c.count, 100 - c.pos) : 0;
    EXPECT_EQ(part(data, c.pos, real), part(buffer, 0, real));
  }
  EXPECT_EQ(0u, io.read(0, nullptr, 10));
  EXPECT_EQ(0u, stream.tell()) << "read at a position does not move it";
}

TEST(StreamRead, DeliversBigBlocksAcrossAScatteredChain) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    const std::uint32_t bs = major == 4 ? 4096 : 512;
    const std::uint32_t nb = major == 4 ? 5 : 9;  // 4096 bytes or more
    const Bytes data = pattern(nb * bs + 100, 3);
    CfbLayout l;
    OpenedImage opened(CfbBuilder(major)
                           .interleave(true)
                           .addStream("/bg", data)
                           .addStream("/b2", pattern(nb * bs, 4))
                           .build(&l));
    ASSERT_TRUE(opened.opened);
    ASSERT_EQ(0u, l.miniStreams.count("/bg"));
    const auto& chain = l.streamBlocks.at("/bg");
    ASSERT_NE(chain[0] + 1, chain[1]);
    Stream stream(&opened.storage, "/bg");
    SSFUNCTIONS::StreamIO& io = *stream.reader;
    Bytes buffer((nb + 3) * bs + 1, 0xAA);
    struct Case {
      std::uint32_t pos, limit, count;
    };
    const Case cases[] = {
        {1000, 24, 24},                     // with 512: second block, at 488
        {0, (nb + 3) * bs, (nb + 1) * bs},  // the chain, its last block whole
        {bs - 1, 2, 2},                     // across a block boundary
        {nb * bs, bs, bs},                  // the last block
        {(nb + 1) * bs, 10, 0},             // past the chain
        {bs, 3 * bs + 7, 3 * bs + 7},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.pos) + "+" + std::to_string(c.limit));
      std::fill(buffer.begin(), buffer.end(), 0xAA);
      EXPECT_EQ(c.count, io.read(c.pos, buffer.data(), c.limit));
      const std::size_t real =
          c.pos < data.size()
              ? std::min<std::size_t>(c.count, data.size() - c.pos)
              : 0;
      EXPECT_EQ(part(data, c.pos, real), part(buffer, 0, real));
      EXPECT_EQ(0xAA, buffer[c.count]) << "nothing past the count";
    }
  }
}

TEST(StreamRead, MeasuresTheChainWithoutKeepingItUntilARead) {
  CfbLayout l;
  OpenedImage opened(CfbBuilder()
                         .interleave(true)
                         .addStream("/bg", pattern(40 * 512, 3))
                         .addStream("/b2", pattern(40 * 512, 4))
                         .build(&l));
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/bg");
  EXPECT_EQ(40u * 512, stream.deliverable(stream.size()));
  EXPECT_TRUE(stream.reader->blockChain.empty()) << "only counted";
  unsigned char byte = 0;
  stream.seek(20 * 512);
  ASSERT_EQ(1u, stream.read(&byte, 1));
  EXPECT_EQ(pattern(40 * 512, 3)[20 * 512], byte);
  EXPECT_EQ(l.streamBlocks.at("/bg"), stream.reader->measuredChain())
      << "a read takes the blocks as far as the chain was measured";
}

TEST(StreamRead, MovesThePositionBySequentialReads) {
  const Bytes data = pattern(700, 5);
  OpenedImage opened(CfbBuilder().addStream("/ss", data).build());
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/ss");
  Bytes got;
  unsigned char chunk[33];
  for (std::uint32_t n; (n = stream.read(chunk, sizeof chunk)) != 0;) {
    got.insert(got.end(), chunk, chunk + n);
  }
  EXPECT_EQ(704u, got.size()) << "eleven small blocks";
  EXPECT_EQ(data, part(got, 0, 700));
  EXPECT_EQ(704u, stream.tell());
  stream.seek(650);
  EXPECT_EQ(650u, stream.tell());
  EXPECT_EQ(20u, stream.read(chunk, 20));
  EXPECT_EQ(part(data, 650, 20), Bytes(chunk, chunk + 20));
  EXPECT_EQ(670u, stream.tell());
  stream.seek(0xFFFFFFF0u);  // unchecked
  EXPECT_EQ(0u, stream.read(chunk, 20));
  EXPECT_EQ(0xFFFFFFF0u, stream.tell());
}

TEST(StreamGetch, StepsThroughTheStreamAndStopsAtItsSize) {
  const Bytes data = pattern(9000, 6);
  OpenedImage opened(CfbBuilder().addStream("/bg", data).build());
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/bg");
  for (std::uint32_t i = 0; i < 9000; ++i) {
    ASSERT_EQ(data[i], stream.getch()) << i;
  }
  EXPECT_EQ(-1, stream.getch());
  EXPECT_EQ(9000u, stream.tell());
  // Jumps back and forth refill the window where they land.
  for (std::uint32_t pos : {8191u, 4095u, 0u, 8999u, 4096u}) {
    stream.seek(pos);
    EXPECT_EQ(data[pos], stream.getch()) << pos;
    EXPECT_EQ(pos + 1, stream.tell());
  }
  stream.seek(9000);
  EXPECT_EQ(-1, stream.getch());
  EXPECT_EQ(9000u, stream.tell());
}

TEST(StreamSize, ChoosesSmallBlocksBelowTheThreshold) {
  // Written where the format puts them: 4095 bytes in small blocks, 4096
  // in big ones. Read from the other kind, the bytes would be wrong.
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    CfbLayout l;
    const Bytes image = CfbBuilder(major)
                            .addStream("/s4095", pattern(4095, 7))
                            .addStream("/s4096", pattern(4096, 8))
                            .addStream("/s4097", pattern(4097, 9))
                            .addStream("/s1", pattern(1, 10))
                            .build(&l);
    ASSERT_EQ(1u, l.miniStreams.count("/s4095"));
    ASSERT_EQ(0u, l.miniStreams.count("/s4096"));
    OpenedImage opened(image);
    ASSERT_TRUE(opened.opened);
    EXPECT_EQ(pattern(4095, 7), readWhole(opened.storage, "/s4095"));
    EXPECT_EQ(pattern(4096, 8), readWhole(opened.storage, "/s4096"));
    EXPECT_EQ(pattern(4097, 9), readWhole(opened.storage, "/s4097"));
    EXPECT_EQ(pattern(1, 10), readWhole(opened.storage, "/s1"));
  }
}

TEST(StreamGetch, EndsWhereADamagedChainEnds) {
  CfbLayout l;
  Bytes image = CfbBuilder().addStream("/bg", pattern(5000, 2)).build(&l);
  patchU32(image, l.fatEntryOffset(l.streamBlocks.at("/bg")[1]),
           SSFUNCTIONS::AllocTable::Eof);
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/bg");
  stream.seek(1023);
  EXPECT_EQ(pattern(5000, 2)[1023], stream.getch());
  EXPECT_EQ(-1, stream.getch()) << "byte 1024 cannot be had";
  EXPECT_EQ(1024u, stream.tell());
}

TEST(StreamEmpty, HasNoChainAndReadsNothing) {
  CfbLayout l;
  OpenedImage opened(CfbBuilder().addStream("/empty", Bytes()).build(&l));
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/empty");
  EXPECT_FALSE(stream.fail());
  EXPECT_EQ(0u, stream.size());
  unsigned char buffer[16];
  EXPECT_EQ(0u, stream.read(buffer, 16));
  EXPECT_EQ(-1, stream.getch());
  EXPECT_FALSE(stream.eof()) << "reading nothing flags nothing";
  EXPECT_TRUE(stream.reader->blockChain.empty());
  EXPECT_EQ(0u, stream.reader->cacheFill);
  EXPECT_EQ("/empty", stream.fullName());
}

TEST(StreamFail, IsTrueExactlyWhenThePathNamesNoStream) {
  OpenedImage opened(CfbBuilder()
                         .addStream("/st/ab", "x")
                         .addStream("/x", "one")
                         .addStream("/ok", "fine")
                         .build());
  ASSERT_TRUE(opened.opened);
  for (const char* path :
       {"", "/missing", "/", "/st", "/st/", "/x", "/ok/ab"}) {
    SCOPED_TRACE(path);
    Stream stream(&opened.storage, path);
    EXPECT_TRUE(stream.fail());
    EXPECT_FALSE(stream.eof());
    EXPECT_EQ(0u, stream.size());
    unsigned char buffer[8];
    EXPECT_EQ(0u, stream.read(buffer, 8));
    EXPECT_EQ(0u, stream.tell());
    stream.seek(5);
    EXPECT_EQ(0u, stream.tell());
    EXPECT_EQ(0, stream.getch());
    EXPECT_EQ("", stream.fullName());
    EXPECT_EQ(0u, stream.deliverable(8));
  }
  Stream ok(&opened.storage, "ok");
  EXPECT_FALSE(ok.fail());
  EXPECT_EQ("ok", ok.fullName()) << "the path as given";
  EXPECT_EQ(4u, ok.size());
  unsigned char buffer[4];
  EXPECT_EQ(4u, ok.read(buffer, 4));
  EXPECT_EQ(-1, ok.getch());
  EXPECT_FALSE(ok.eof()) << "reading to the end flags nothing";
}

TEST(StorageEntries, ListsTheChildrenOfStorages) {
  CfbLayout l;
  OpenedImage opened(CfbBuilder()
                         .childOrder(kivtest::ChildOrder::Insertion)
                         .treeShape(kivtest::TreeShape::RightChain)
                         .addStream("/zz", "1")
                         .addStream("/st/bb", "2")
                         .addStream("/st/aa", "3")
                         .addStream("/x", "4")
                         .addStorage("/st/empty")
                         .build(&l));
  ASSERT_TRUE(opened.opened);
  Storage& s = opened.storage;
  struct Case {
    const char* path;
    Names names;
  };
  const Case cases[] = {
      {"/", {"zz", "st", "x"}},
      {"/st", {"bb", "aa", "empty"}},
      {"/st/", {"bb", "aa", "empty"}},
      {"st", {"bb", "aa", "empty"}},
      {"/st/empty", {}},
      {"", {}},
      {"/zz", {}},
      {"/missing", {}},
      {"/x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.names, s.entries(c.path));
  }
  EXPECT_EQ(s.entries("/"), s.entries());
}

TEST(StorageEntries, EndOnSiblingLinksThatLoop) {
  CfbLayout l;
  const Bytes sound = CfbBuilder()
                          .childOrder(kivtest::ChildOrder::Insertion)
                          .treeShape(kivtest::TreeShape::RightChain)
                          .addStream("/aa", "1")
                          .addStream("/bb", "2")
                          .addStream("/cc", "3")
                          .addStream("/dd", "4")
                          .build(&l);
  struct Case {
    const char* what;
    const char* entry;
    std::size_t link;  // 68 left, 72 right
    const char* target;
    Names names;
  };
  const Case cases[] = {
      {"last links back to the first",
       "/dd",
       72,
       "/aa",
       {"aa", "bb", "cc", "dd"}},
      {"last links to itself", "/dd", 72, "/dd", {"aa", "bb", "cc", "dd"}},
      {"left link back up", "/cc", 68, "/bb", {"aa", "bb", "cc", "dd"}},
      {"left link to a later one", "/bb", 68, "/dd", {"aa", "bb", "dd", "cc"}},
      {"a right link of 0 is none", "/cc", 72, "/", {"aa", "bb", "cc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = sound;
    patchU32(image, l.entryOffset(l.entryIndex.at(c.entry)) + c.link,
             l.entryIndex.at(c.target));
    OpenedImage opened(image);
    ASSERT_TRUE(opened.opened);
    EXPECT_EQ(c.names, opened.storage.entries("/"));
    EXPECT_EQ(c.names.size(), kivtest::containerListing(opened.storage).size());
  }
}

TEST(StorageEntries, ListA200000LinkSiblingChain) {
  // Written as one chain of right links: a recursive walk would need a
  // stack frame per sibling.
  const int n = 200000;
  CfbBuilder builder;
  builder.childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  for (int i = 0; i < n; ++i) {
    builder.addStream("/c" + std::to_string(1000000 + i), Bytes());
  }
  OpenedImage opened(builder.build());
  ASSERT_TRUE(opened.opened);
  const Names names = opened.storage.entries("/");
  ASSERT_EQ(std::size_t(n), names.size());
  EXPECT_EQ("c1000000", names.front());
  EXPECT_EQ("c1199999", names.back());
  EXPECT_FALSE(Stream(&opened.storage, "/c1199999").fail());
}

TEST(StorageIsDirectory, AnswersForStoragesAndTheRoot) {
  OpenedImage opened(CfbBuilder()
                         .addStream("/st/bb", "2")
                         .addStream("/x", "4")
                         .addStorage("/y")
                         .build());
  ASSERT_TRUE(opened.opened);
  struct Case {
    const char* path;
    bool dir;
  };
  const Case cases[] = {{"/", true},         {"/st", true},     {"/st/", true},
                        {"st", true},        {"/st/bb", false}, {"", false},
                        {"/missing", false}, {"/x", false},     {"/y", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(c.dir, opened.storage.isDirectory(c.path));
  }
}

TEST(StorageQueries, ListOneCharacterAndDuplicateNamesButReachFewer) {
  CfbLayout l;
  OpenedImage opened(
      CfbBuilder()
          .childOrder(kivtest::ChildOrder::Insertion)
          .treeShape(kivtest::TreeShape::LeftChain)
          .addStream("/x", "one char")
          .addStorage("/y")
          .addRawStream("/", "dd", kivtest::bytes("first"), "/dd#1")
          .addRawStream("/", "dd", kivtest::bytes("second"), "/dd#2")
          .build(&l));
  ASSERT_TRUE(opened.opened);
  Storage& s = opened.storage;
  // Left chain: the listing is the reverse of the order added.
  EXPECT_EQ((Names{"dd", "dd", "y", "x"}), s.entries("/"));
  EXPECT_FALSE(s.isDirectory("/y")) << "one-character storage";
  EXPECT_TRUE(Stream(&s, "/x").fail());
  EXPECT_EQ(kivtest::bytes("first"), readWhole(s, "/dd"))
      << "the one listed later";
}

TEST(StorageQueries, TakeTheRootAsWhatItsTypeSays) {
  CfbLayout l;
  const Bytes sound = CfbBuilder().addStream("/ss", pattern(100, 1)).build(&l);
  // A root of the stream type is a stream of the root's size and start:
  // the mini stream's container chain, read as a big or small stream.
  Bytes image = sound;
  image[l.entryOffset(0) + 66] = 2;
  OpenedImage stream(image);
  ASSERT_TRUE(stream.opened);
  EXPECT_FALSE(stream.storage.isDirectory("/"));
  EXPECT_TRUE(stream.storage.entries("/").empty());
  Stream root(&stream.storage, "/");
  EXPECT_FALSE(root.fail());
  EXPECT_EQ(128u, root.size());
  // Not listed, yet reached: path lookup does not ask the dir flag.
  EXPECT_EQ(pattern(100, 1), readWhole(stream.storage, "/ss"));

  // An invalid root is still what "/" names, a storage with no children.
  image = sound;
  image[l.entryOffset(0) + 66] = 0;
  OpenedImage invalid(image);
  ASSERT_TRUE(invalid.opened);
  EXPECT_TRUE(invalid.storage.isDirectory("/"));
  EXPECT_TRUE(invalid.storage.entries("/").empty());
  EXPECT_TRUE(Stream(&invalid.storage, "/ss").fail());
}

TEST(StorageQueries, IndexViewsAnswerAsThePathsDo) {
  CfbLayout l;
  OpenedImage opened(CfbBuilder()
                         .addStream("/st/bb", "2")
                         .addStream("/st/cc/dd", "3")
                         .addStream("/x", "4")
                         .addStream("/ee", "5")
                         .build(&l));
  ASSERT_TRUE(opened.opened);
  Storage& s = opened.storage;
  EXPECT_EQ(l.fileSize, s.fileSize());
  for (const char* path : {"/", "/st", "/st/cc"}) {
    SCOPED_TRACE(path);
    const std::uint32_t index = s.entryIndex(path);
    ASSERT_EQ(l.entryIndex.at(path), index);
    Names names;
    for (std::uint32_t k : s.childIndexes(index)) {
      names.push_back(s.entryAt(k)->name);
      const std::string full =
          (std::string(path) == "/" ? "/" : std::string(path) + "/") +
          s.entryAt(k)->name;
      EXPECT_EQ(s.entryIndex(full), s.childByName(index, s.entryAt(k)->name));
      Stream byPath(&s, full);
      if (!byPath.fail()) {
        Stream byIndex(&s, k, full);
        EXPECT_FALSE(byIndex.fail());
        EXPECT_EQ(byPath.size(), byIndex.size());
        EXPECT_EQ(full, byIndex.fullName());
      }
    }
    EXPECT_EQ(s.entries(path), names);
  }
  EXPECT_EQ(SSFUNCTIONS::DirTree::End, s.entryIndex("/x"));
  EXPECT_EQ(SSFUNCTIONS::DirTree::End, s.childByName(0, "x"));
  const std::uint32_t count = s.storageIO->directory->entryCount();
  EXPECT_NE(nullptr, s.entryAt(count - 1));
  EXPECT_EQ(nullptr, s.entryAt(count)) << "one past the last entry";
  EXPECT_EQ(nullptr, s.entryAt(1000));
  EXPECT_TRUE(Stream(&s, s.entryIndex("/st"), "/st").fail());
  EXPECT_TRUE(Stream(&s, count, "/past").fail());
}

TEST(StorageQueries, AnswerOnAStorageThatFailedToOpen) {
  Bytes image = CfbBuilder().addStream("/ss", "abc").build();
  patchU32(image, 56, 8192);
  OpenedImage opened(image);
  ASSERT_FALSE(opened.opened);
  EXPECT_TRUE(opened.storage.entries("/").empty());
  EXPECT_TRUE(opened.storage.isDirectory("/"));
  EXPECT_TRUE(Stream(&opened.storage, "/ss").fail());
  EXPECT_TRUE(Stream(&opened.storage, "/").fail());
}

TEST(StorageQueries, OpenEachOf100000ChildrenByPath) {
  // One lookup per component must not list the storage again: 100,000
  // lookups among 100,000 children would otherwise take 10^10 steps.
  const int n = 100000;
  CfbBuilder builder;
  auto name = [](int i) { return "c" + std::to_string(1000000 + i); };
  for (int i = 0; i < n; ++i)
    builder.addStream("/wide/" + name(i), name(i));
  OpenedImage opened(builder.build());
  ASSERT_TRUE(opened.opened);
  ASSERT_EQ(std::size_t(n), opened.storage.entries("/wide").size());
  for (int i = 0; i < n; ++i) {
    Stream stream(&opened.storage, "/wide/" + name(i));
    ASSERT_EQ(8u, stream.size()) << i;
    unsigned char buffer[64];
    ASSERT_EQ(8u, stream.read(buffer, 8));
    ASSERT_EQ(name(i), std::string(buffer, buffer + 8));
  }
}

TEST(StreamDamage, ShortChainsDeliverLessAndNothingIsFlagged) {
  // Two table blocks, so that links may name blocks past the file's end.
  CfbLayout l;
  const Bytes sound = CfbBuilder()
                          .minFatBlocks(2)
                          .addStream("/bg", pattern(7096, 1))
                          .addStream("/ss", pattern(300, 2))
                          .build(&l);
  const auto& big = l.streamBlocks.at("/bg");
  const auto& small = l.streamBlocks.at("/ss");
  constexpr std::uint32_t kEof = SSFUNCTIONS::AllocTable::Eof;
  const std::uint32_t pastFile =
      static_cast<std::uint32_t>(sound.size() / 512 + 10);
  ASSERT_LT(pastFile, 256u);
  ASSERT_EQ(1u, l.miniStreamBlocks.size());
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
    const char* path;
    std::uint32_t delivered;
    std::size_t intact;  // leading bytes still right
    bool zeros;          // the bytes after them are zeros
  };
  const Case cases[] = {
      {"big chain ends after two blocks", l.fatEntryOffset(big[1]), kEof, "/bg",
       1024, 1024, false},
      {"big chain runs into a free block", l.fatEntryOffset(big[3]), 0xFFFFFFFF,
       "/bg", 2048, 2048, false},
      {"big block past the file", l.fatEntryOffset(big[3]), pastFile, "/bg",
       2560, 2048, true},
      {"big chain loops back", l.fatEntryOffset(big[5]), big[0], "/bg", 3072,
       3072, false},
      {"small chain ends early", l.miniFatEntryOffset(small[1]), kEof, "/ss",
       128, 128, false},
      {"small block past the container", l.miniFatEntryOffset(small[1]), 100,
       "/ss", 192, 128, true},
      {"small chain loops", l.miniFatEntryOffset(small[3]), small[1], "/ss",
       256, 256, false},
      {"no container blocks", l.entryOffset(0) + 116, kEof, "/ss", 300, 0,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = sound;
    patchU32(image, c.offset, c.value);
    OpenedImage opened(image);
    ASSERT_TRUE(opened.opened);
    Stream stream(&opened.storage, c.path);
    Bytes got(stream.deliverable(stream.size()));
    got.resize(stream.read(got.data(), stream.size()));
    ASSERT_EQ(c.delivered, got.size());
    // The stream says nothing of the damage, even read to where it ends.
    EXPECT_FALSE(stream.fail());
    EXPECT_FALSE(stream.eof());
    // Reads that start where the chain ends, or inside the block after it,
    // deliver nothing.
    const std::uint32_t blockSize = std::string(c.path) == "/bg" ? 512 : 64;
    const std::uint32_t chainEnd =
        (c.delivered + blockSize - 1) / blockSize * blockSize;
    unsigned char probe[64];
    for (const std::uint32_t at : {chainEnd, chainEnd + 1}) {
      stream.seek(at);
      EXPECT_EQ(0u, stream.deliverable(64)) << at;
      EXPECT_EQ(0u, stream.read(probe, 64)) << at;
    }
    const Bytes want =
        std::string(c.path) == "/bg" ? pattern(7096, 1) : pattern(300, 2);
    EXPECT_EQ(part(want, 0, c.intact), part(got, 0, c.intact));
    if (c.zeros) {
      EXPECT_EQ(Bytes(got.size() - c.intact, 0),
                part(got, c.intact, got.size() - c.intact));
    }
  }
}

TEST(StreamDamage, AChainPastTheFileDeliversNoMoreThanTheFileHasBlocks) {
  // Free table entries past the file's last block, linked one to the next:
  // a big stream claiming 4 GiB whose chain runs on through them would
  // deliver 512 bytes for each, far more than the file holds.
  CfbLayout l;
  Bytes image = CfbBuilder()
                    .minFatBlocks(40)
                    .addStream("/bg", pattern(5000, 5))
                    .build(&l);
  const std::uint32_t fileBlocks =
      static_cast<std::uint32_t>((image.size() - 1) / 512);
  const std::uint32_t tableEntries = 40 * 128;
  ASSERT_LT(fileBlocks + 10, tableEntries);
  const auto& chain = l.streamBlocks.at("/bg");
  patchU32(image, l.fatEntryOffset(chain.back()), fileBlocks + 1);
  for (std::uint32_t b = fileBlocks + 1; b + 1 < tableEntries; ++b) {
    patchU32(image, l.fatEntryOffset(b), b + 1);
  }
  patchU32(image, l.entryOffset(l.entryIndex.at("/bg")) + 120, 0xFFFFFFFF);
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/bg");
  const std::uint32_t n = stream.deliverable(stream.size());
  EXPECT_LE(n, std::uint64_t(fileBlocks) * 512);
  EXPECT_GE(n, 5000u) << "the stream's own blocks still come first";
  Bytes got(n);
  ASSERT_EQ(n, stream.read(got.data(), n));
  EXPECT_EQ(pattern(5000, 5), part(got, 0, 5000));
}

TEST(StreamClosed, CountsBlocksItCanNoLongerLoad) {
  const Bytes big = pattern(5000, 3);
  OpenedImage opened(CfbBuilder()
                         .addStream("/bg", big)
                         .addStream("/ss", pattern(100, 4))
                         .build());
  ASSERT_TRUE(opened.opened);
  Stream bg(&opened.storage, "/bg");
  Stream ss(&opened.storage, "/ss");
  opened.storage.close();
  Bytes buffer(6000, 0xAA);
  EXPECT_EQ(5000u, bg.read(buffer.data(), 5000));
  EXPECT_EQ(Bytes(5000, 0), part(buffer, 0, 5000));
  EXPECT_EQ(100u, ss.read(buffer.data(), 100));
  EXPECT_EQ(Bytes(100, 0), part(buffer, 0, 100));
  EXPECT_EQ(2u, opened.storage.entries("/").size());
}

// ------------------------------------------------------------ round trip

struct Item {
  std::string path;  // storages end in "/"
  Bytes data;
};

// Items in listing order; a storage's children follow it directly.
std::vector<ListingRow> expectedRows(const std::vector<Item>& items) {
  std::vector<ListingRow> rows;
  for (const Item& item : items) {
    ListingRow row;
    row.path = item.path;
    if (item.path.back() == '/') {
      row.kind = ListingRow::Dir;
    } else {
      row.kind = ListingRow::Stream;
      row.size = static_cast<std::uint32_t>(item.data.size());
      row.delivered = row.size;
      row.sha256 = kivcommon::sha256Hex(item.data.data(), item.data.size());
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<Item> sampleTree(std::uint32_t blockSize) {
  std::vector<Item> items = {
      {"/" + kivtest::prop("0037", "001F"), kivtest::utf16le("Subject line")},
      {"/" + kivtest::prop("1000", "001F"), pattern(4095, 1)},
      {"/" + kivtest::prop("1013", "0102"), pattern(4096, 2)},
      {"/__recip_version1.0_#00000000/", {}},
      {"/__recip_version1.0_#00000000/" + kivtest::prop("3001", "001F"),
       kivtest::utf16le("Someone")},
      {"/__recip_version1.0_#00000000/__properties_version1.0", Bytes(8, 0)},
      {"/__attach_version1.0_#00000000/", {}},
      {"/__attach_version1.0_#00000000/" + kivtest::prop("3701", "0102"),
       pattern(3 * blockSize + 17, 3)},
      {"/__attach_version1.0_#00000000/" + kivtest::prop("3701", "000D") + "/",
       {}},
      {"/__attach_version1.0_#00000000/" + kivtest::prop("3701", "000D") +
           "/deep",
       pattern(65, 4)},
      {"/__attach_version1.0_#00000000/" + kivtest::prop("3701", "000D") +
           "/emptystorage/",
       {}},
      {"/__attach_version1.0_#00000000/empty", {}},
      {"/__nameid_version1.0/", {}},
      {"/__properties_version1.0", pattern(32 + 16 * 5, 5)},
  };
  for (int i = 0; i < 40; ++i) {
    items.push_back({"/many" + std::to_string(10 + i), pattern(i * 37, 6 + i)});
  }
  return items;
}

CfbBuilder builderFor(const std::vector<Item>& items, int major) {
  CfbBuilder b(major);
  b.childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  for (const Item& item : items) {
    if (item.path.back() == '/') {
      b.addStorage(item.path);
    } else {
      b.addStream(item.path, item.data);
    }
  }
  return b;
}

// Creating entries by path grows the directory, which may move its entries;
// a stream made before reads on as it did (under the address sanitizer, a
// stream that kept a pointer into the old entries fails here).
TEST(StreamAfterCreate, ReadsOnWhenTheDirectoryGrows) {
  const Bytes data = pattern(3000, 7);
  OpenedImage opened(CfbBuilder().addStream("/st", data).build());
  ASSERT_TRUE(opened.opened);
  Stream stream(&opened.storage, "/st");
  Bytes got(3000);
  ASSERT_EQ(100u, stream.read(got.data(), 100));
  SSFUNCTIONS::DirTree& tree = *opened.storage.storageIO->directory;
  for (int i = 0; i < 100; ++i) {
    ASSERT_NE(nullptr, tree.entry("/made" + std::to_string(i), true));
  }
  EXPECT_EQ(3000u, stream.size());
  EXPECT_EQ(2900u, stream.read(got.data() + 100, 2900));
  EXPECT_EQ(data, got);
}

TEST(RoundTrip, ReadsBackWhatTheWriterWrote) {
  struct Case {
    const char* what;
    int major;
    std::uint32_t fatBlocks;
    bool interleave;
  };
  const Case cases[] = {
      {"version 3", 3, 0, false},
      {"version 4", 4, 0, false},
      {"version 3, scattered", 3, 0, true},
      {"version 4, scattered", 4, 0, true},
      {"version 3, meta table", 3, 250, true},
      {"version 4, meta table", 4, 150, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Item> items = sampleTree(c.major == 4 ? 4096 : 512);
    CfbBuilder builder = builderFor(items, c.major);
    builder.minFatBlocks(c.fatBlocks).interleave(c.interleave);
    CfbLayout l;
    OpenedImage opened(builder.build(&l));
    ASSERT_TRUE(opened.opened);
    EXPECT_EQ(c.fatBlocks > 109, !l.difatBlocks.empty());
    const auto rows = kivtest::containerListing(opened.storage, true);
    EXPECT_EQ(kivtest::describe(expectedRows(items)), kivtest::describe(rows));
    for (std::size_t i = 0; i < rows.size() && i < items.size(); ++i) {
      if (rows[i].kind == ListingRow::Stream) {
        EXPECT_EQ(items[i].data, rows[i].data) << rows[i].path;
      }
    }
  }
}

TEST(RoundTrip, ReadsBackBlockSizesTheFormatDoesNotUse) {
  // The reader takes any block size from 128 bytes to 1 GiB; above 64 KiB
  // small blocks are read without caching their container block.
  struct Case {
    std::uint32_t shift, smallShift;
    bool interleave;
  };
  const Case cases[] = {{7, 6, true},  {7, 7, false},  {8, 3, true},
                        {10, 0, true}, {13, 6, true},  {16, 6, true},
                        {17, 6, true}, {17, 12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.shift) + "/" + std::to_string(c.smallShift));
    const std::vector<Item> items = sampleTree(1u << c.shift);
    CfbBuilder builder = builderFor(items, 3);
    builder.blockShift(c.shift)
        .smallBlockShift(c.smallShift)
        .interleave(c.interleave);
    OpenedImage opened(builder.build());
    ASSERT_TRUE(opened.opened);
    const auto rows = kivtest::containerListing(opened.storage, true);
    EXPECT_EQ(kivtest::describe(expectedRows(items)), kivtest::describe(rows));
  }
}

TEST(RoundTrip, ListsTheFormatsBalancedTreeInPreOrder) {
  // The writer's default tree: the format's order (shorter names first),
  // the middle child at the top of each subtree.
  OpenedImage opened(CfbBuilder()
                         .addStream("/bbb", "1")
                         .addStream("/aa", "2")
                         .addStream("/CC", "3")
                         .addStream("/dddd", "4")
                         .addStream("/ab", "5")
                         .build());
  ASSERT_TRUE(opened.opened);
  // Format order: aa ab CC bbb dddd; balanced: CC, then ab (aa), then dddd
  // (bbb).
  EXPECT_EQ((Names{"CC", "ab", "aa", "dddd", "bbb"}),
            opened.storage.entries("/"));
}

TEST(ExampleMessage, ReadsBackThroughTheReader) {
  OpenedImage opened(kivtest::exampleMessage());
  ASSERT_TRUE(opened.opened);
  Storage& s = opened.storage;
  const Names root = s.entries("/");
  for (const char* want :
       {"__recip_version1.0_#00000000", "__recip_version1.0_#00000001",
        "__attach_version1.0_#00000000", "__properties_version1.0",
        "__substg1.0_0037001F", "__substg1.0_10130102"}) {
    EXPECT_NE(root.end(), std::find(root.begin(), root.end(), want)) << want;
  }
  EXPECT_EQ(kivtest::utf16le("Meeting notes and quarterly figures"),
            readWhole(s, "/__substg1.0_0037001F"));
  const Bytes props = readWhole(s, "/__properties_version1.0");
  ASSERT_GE(props.size(), 48u);
  EXPECT_EQ(0x3FDE0003u, SSFUNCTIONS::readU32(&props[32]));
  EXPECT_EQ(65001u, SSFUNCTIONS::readU32(&props[40]));
  EXPECT_EQ(kivtest::utf16le("Carol Jones"),
            readWhole(s, "/__recip_version1.0_#00000001/__substg1.0_3001001F"));
  EXPECT_GE(readWhole(s, "/__attach_version1.0_#00000000/__substg1.0_37010102")
                .size(),
            4096u);
}

}  // namespace
