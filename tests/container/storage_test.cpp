// Opening a compound file: result codes, the load sequence over damaged and
// hostile files, and the block loaders.

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/container_listing.h"
#include "testing/temp_file.h"
#include "tests/container/container_test_util.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::CfbLayout;
using kivtest::OpenedImage;
using kivtest::patchU16;
using kivtest::patchU32;
using kivtest::pattern;
using kivtest::TempFile;
using SSFUNCTIONS::AllocTable;
using SSFUNCTIONS::Storage;
using SSFUNCTIONS::StorageIO;

// Opens compound files from disk, both sound and damaged, and checks the result code, the loaded
// tables and the bytes that block loads and streams deliver. Most tests build an image with
// CfbBuilder, patch single fields at offsets taken from CfbLayout, and open it through
// OpenedImage. Opening goes from the signature to the header rules and then to the tables,
// directory and container blocks; damage past the header is expected to shorten what is loaded,
// not to fail the open. Listings of the patched and the sound file are compared to see whether the
// content still reads. The last tests count file reads through StorageIO's counters.
constexpr std::uint32_t kEof = AllocTable::Eof;

// A small sound file: a storage, small and big streams, an empty one.
CfbBuilder soundBuilder(int major = 3) {
  CfbBuilder b(major);
  // Streams under the 4096-byte threshold live in small blocks, the others in big ones, so 100 and
  // 3 bytes against 5000 and more cover both paths. "/big" grows for version 4, whose blocks are
  // eight times larger: 5596 bytes take 11 blocks of 512, and 16096 bytes take 4 blocks of 4096.
  b.addStream("/st/bb", pattern(100, 1))
      .addStream("/st/cc", pattern(5000, 2))
      .addStream("/big", pattern(1500 * (major == 4 ? 8 : 1) + 4096, 3))
      .addStream("/tiny", pattern(3, 4))
      .addStream("/empty", Bytes());
  return b;
}

std::string listingOf(const Bytes& image) {
  OpenedImage opened(image);
  // The fixed text differs from a real listing, but two images that both fail to open compare
  // equal. A comparison means something only once one of them is known to open.
  if (!opened.opened)
    return "open failed";
  return kivtest::describe(kivtest::containerListing(opened.storage));
}

// One field is patched in each case, so the code names the first check that refuses it. The
// signature comes before the header rules. The 110 table blocks fail because the header alone
// lists 109 and the meta count is zero.
TEST(StorageOpen, ReportsTheStageThatFailed) {
  const Bytes sound = soundBuilder().build();
  struct Case {
    const char* what;
    std::size_t offset;
    int width;  // 1, 2 or 4 bytes
    std::uint32_t value;
    int expected;
  };
  // clang-format off
  const Case cases[] = {
      {"signature byte 0",      0,  1, 0xD1,   Storage::BadSignature},
      {"signature byte 7",      7,  1, 0xE0,   Storage::BadSignature},
      {"threshold 8192",        56, 4, 8192,   Storage::BadHeader},
      {"threshold 4095",        56, 4, 4095,   Storage::BadHeader},
      {"no table blocks",       44, 4, 0,      Storage::BadHeader},
      {"b_shift 6",             30, 2, 6,      Storage::BadHeader},
      {"b_shift 31",            30, 2, 31,     Storage::BadHeader},
      {"s_shift above b_shift", 32, 2, 10,     Storage::BadHeader},
      {"meta blocks for 1",     72, 4, 1,      Storage::BadHeader},
      {"110 table blocks",      44, 4, 110,    Storage::BadHeader},
      // Fields the reader does not look at.
      {"class id",              8,  4, 0x1234, Storage::Success},
      {"minor version",         24, 2, 0,      Storage::Success},
      {"major version",         26, 2, 9,      Storage::Success},
      {"byte order",            28, 2, 0xFEFF, Storage::Success},
      {"directory count",       40, 4, 77,     Storage::Success},
      {"small table count",     64, 4, 99,     Storage::Success},
      {"transaction",           52, 4, 5,      Storage::Success},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so patches do not add up.
    Bytes image = sound;
    if (c.width == 1)
      image[c.offset] = static_cast<unsigned char>(c.value);
    if (c.width == 2)
      patchU16(image, c.offset, c.value);
    if (c.width == 4)
      patchU32(image, c.offset, c.value);
    OpenedImage opened(image);
    // The return value of open, the result code and isOpen must tell the same story: a refused
    // file is not left open.
    EXPECT_EQ(c.expected == Storage::Success, opened.opened);
    EXPECT_EQ(c.expected, opened.storage.result());
    EXPECT_EQ(c.expected == Storage::Success, opened.storage.storageIO->isOpen);
  }
}

TEST(StorageOpen, ReportsFilesThatAreNoCompoundFiles) {
  {
    const Storage never("no such file");
    EXPECT_EQ(Storage::Success, never.result()) << "never opened";
  }
  TempFile missing;  // a path where no file is
  Storage storage(missing.path);
  EXPECT_FALSE(storage.open());
  EXPECT_EQ(Storage::CannotOpen, storage.result());
  EXPECT_FALSE(storage.storageIO->isOpen);
  // Why, as the open met it: asked later, the system may answer for
  // another file.
  EXPECT_EQ(ENOENT, storage.storageIO->openErrno);

  struct Case {
    const char* what;
    Bytes image;
  };
  const Case cases[] = {
      {"text",
       kivtest::bytes("Subject: hello\r\n\r\nThis is no compound file.")},
      {"empty", {}},
      {"seven bytes of signature", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenedImage opened(c.image);
    EXPECT_FALSE(opened.opened);
    EXPECT_EQ(Storage::BadSignature, opened.storage.result());
    EXPECT_EQ(0, opened.storage.storageIO->openErrno);
  }
  // A later open that finds the file forgets the failure.
  std::ofstream(missing.path) << "no compound file";
  EXPECT_FALSE(storage.open());
  EXPECT_EQ(Storage::BadSignature, storage.result());
  EXPECT_EQ(0, storage.storageIO->openErrno);
}

TEST(StorageOpen, LoadsWhatTheBuilderLaidOut) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    CfbLayout l;
    const Bytes image = soundBuilder(major).build(&l);
    OpenedImage opened(image);
    ASSERT_TRUE(opened.opened);
    const StorageIO& io = *opened.storage.storageIO;
    // The expected counts follow from the entry sizes: a table entry takes 4 bytes and a directory
    // entry 128. One 512-byte block thus holds 128 table entries or 4 directory entries, and one
    // 4096-byte block 1024 or 32. Small blocks are 64 bytes in both versions.
    EXPECT_EQ(image.size(), io.fileSize);
    EXPECT_EQ(l.blockSize, io.bigBlockTable->blockSize);
    EXPECT_EQ(64u, io.smallBlockTable->blockSize);
    EXPECT_EQ(l.fatBlocks.size() * l.blockSize / 4, io.bigBlockTable->count());
    EXPECT_EQ(l.miniFatBlocks.size() * l.blockSize / 4,
              io.smallBlockTable->count());
    EXPECT_EQ(l.directoryBlocks.size() * l.blockSize / 128,
              io.directory->entryCount());
    EXPECT_EQ(l.miniStreamBlocks, io.containerBlocks);
    EXPECT_EQ(l.fatBlocks.front(), io.header->bat_blocks[0]);
  }
}

TEST(StorageOpen, SurvivesBeingCutAtEveryLength) {
  // Opening and listing must never fail worse than a result code. The
  // fields of the header decide the code: 4096 at 56 is complete at 58.
  const Bytes sound = soundBuilder().build();
  const std::string full = listingOf(sound);
  // The loop includes length 0 and the whole file, so the shortest and the sound case take the
  // same path as the cuts between them.
  for (std::size_t length = 0; length <= sound.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(sound.begin(), sound.begin() + length);
    OpenedImage opened(cut);
    // 4096 is stored as 00 10 00 00, so its only nonzero byte is at offset 57. From length 58 on
    // the value is whole, because the missing bytes after it count as zero. At 57 the threshold
    // reads as 0 and the header is refused.
    const int expected = length < 8    ? Storage::BadSignature
                         : length < 58 ? Storage::BadHeader
                                       : Storage::Success;
    ASSERT_EQ(expected, opened.storage.result());
    const auto rows = kivtest::containerListing(opened.storage);
    // A cut may shorten a stream but must not make it deliver more than its directory entry
    // claims.
    for (const auto& row : rows)
      ASSERT_LE(row.delivered, row.size);
    if (length == sound.size()) {
      EXPECT_EQ(full, kivtest::describe(rows));
    }
  }
  // Version 4 in strides, and around each block boundary.
  const Bytes v4 = soundBuilder(4).build();
  for (std::size_t length = 0; length <= v4.size(); length += 97) {
    // The second length ends one byte before a block boundary: 5000 becomes 4096 + 4095 = 8191. It
    // can pass the end of the file, and then the copy below is the whole file.
    for (std::size_t at : {length, length / 4096 * 4096 + 4095}) {
      const Bytes cut(v4.begin(), v4.begin() + std::min(at, v4.size()));
      OpenedImage opened(cut);
      // The bare numbers are the codes named above: 2 for BadSignature, 3 for BadHeader and 0 for
      // Success, with the same limits of 8 and 58 bytes.
      ASSERT_EQ(at < 8 ? 2 : at < 58 ? 3 : 0, opened.storage.result()) << at;
      (void)kivtest::containerListing(opened.storage);
    }
  }
}

TEST(StorageOpen, ShortHeaderStillOpensButLoadsNothing) {
  // The header's fields up to the threshold are present, the rest is not:
  // the header passes, and the failed read leaves every block load empty.
  const Bytes sound = soundBuilder().build();
  // The table block list starts at offset 76, so 100 bytes hold six of its entries. The first
  // block would start at 512, far past the end.
  OpenedImage opened(Bytes(sound.begin(), sound.begin() + 100));
  ASSERT_TRUE(opened.opened);
  StorageIO& io = *opened.storage.storageIO;
  Bytes buffer(512, 0xAA);
  EXPECT_EQ(0u, io.loadBigBlock(0, buffer.data(), 512));
  EXPECT_EQ(0u, io.loadBigBlocks({0, 1}, buffer.data(), 1024));
  EXPECT_TRUE(opened.storage.entries("/").empty());
  SSFUNCTIONS::Stream stream(&opened.storage, "/tiny");
  EXPECT_TRUE(stream.fail());
}

TEST(StorageOpen, ReadsTheMetaTableAlongItsChain) {
  struct Case {
    int major;
    std::uint32_t fatBlocks;
  };
  // The header takes 109 table blocks, and a master block of 512 bytes takes 127 more. 110
  // therefore needs one master block, and 300 needs two for the remaining 191, which makes the
  // reader follow a link. In version 4 one block takes 1023, enough for the remaining 91.
  const Case cases[] = {{3, 110}, {3, 300}, {4, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "/" + std::to_string(c.fatBlocks));
    CfbLayout l;
    const Bytes image =
        soundBuilder(c.major).minFatBlocks(c.fatBlocks).build(&l);
    ASSERT_GT(l.difatBlocks.size(), 0u);
    OpenedImage opened(image);
    ASSERT_TRUE(opened.opened);
    // The table is exactly the FAT blocks, in order: no master-block link
    // was taken for a table block.
    const AllocTable& table = *opened.storage.storageIO->bigBlockTable;
    // A master-block link read as a table block would make the table longer than this, so the
    // count has to match exactly.
    ASSERT_EQ(std::size_t(c.fatBlocks) * l.blockSize / 4, table.count());
    for (std::uint32_t b = 0; b < table.count(); b += 97) {
      // The entry is read straight from the image at the offset the builder reports, so it does
      // not depend on the loader. A step of 97 samples every table block without comparing each
      // entry.
      ASSERT_EQ(SSFUNCTIONS::readU32(&image[l.fatEntryOffset(b)]), table[b])
          << b;
    }
    for (std::uint32_t d : l.difatBlocks)
      EXPECT_EQ(AllocTable::MetaBat, table[d]);
    // Extra table blocks add only free space, so the listing must equal that of the small file.
    EXPECT_EQ(listingOf(soundBuilder(c.major).build()), listingOf(image));
  }
}

TEST(StorageOpen, CountsTheTableBlocksAMetaBlockOfItsSizeLists) {
  // A 4096-byte meta block lists 1023 table blocks: a sound version-4 file
  // with 237 or more table blocks (about 1 GB) must open, though 127 per
  // meta block would not allow it.
  CfbLayout l;
  Bytes image = soundBuilder(4).minFatBlocks(237).build(&l);
  // 237 is one more than 109 + 127 = 236, the limit for one 512-byte meta block. With 4096-byte
  // blocks a single one is enough.
  ASSERT_EQ(1u, l.difatBlocks.size());
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  EXPECT_EQ(listingOf(soundBuilder(4).build()), listingOf(image));
  // One meta block of 4096 bytes cannot list more than 109 + 1023.
  patchU32(image, 44, 109 + 1024);
  OpenedImage refused(image);
  EXPECT_EQ(Storage::BadHeader, refused.storage.result());
}

TEST(StorageOpen, ReadsNoMasterBlockFor109TablesOrFewer) {
  // Valid with 109 table blocks and meta blocks listed; the meta chain is
  // garbage and must not be read.
  CfbLayout l;
  Bytes image = soundBuilder().minFatBlocks(109).build(&l);
  ASSERT_TRUE(l.difatBlocks.empty());
  // The meta start now points at a table block. If it were read as a master block, its entries
  // would be taken for block numbers and the table would come out with the wrong count or content.
  patchU32(image, 72, 5);
  patchU32(image, 68, l.fatBlocks[3]);
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  EXPECT_EQ(109u * 128, opened.storage.storageIO->bigBlockTable->count());
  EXPECT_EQ(listingOf(soundBuilder().build()), listingOf(image));
}

TEST(StorageOpen, ToleratesADamagedMetaChain) {
  // Two master blocks; damage the link between them or the count.
  CfbLayout l;
  const Bytes sound = soundBuilder().minFatBlocks(300).build(&l);
  ASSERT_EQ(2u, l.difatBlocks.size());
  // A 512-byte master block holds 127 table block numbers, 127 * 4 = 508 bytes, and then the
  // number of the next master block.
  const std::size_t link = l.blockOffset(l.difatBlocks[0]) + 508;
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t value;
  };
  // All five headers still pass the header rules, so it is the chain walk that must cope. The huge
  // count, 0x01000000, gives a capacity of 0x01000000 * 127 + 109, which stays below 2^32 and does
  // not wrap.
  const Case cases[] = {
      {"first link ends the chain", link, kEof},
      {"first link loops to itself", link, l.difatBlocks[0]},
      {"first link past the file", link, 0x00FFFFFF},
      {"meta count far too high", 72, 0x01000000},
      {"meta start at the header's Eof", 68, kEof},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = sound;
    patchU32(image, c.offset, c.value);
    OpenedImage opened(image);
    ASSERT_TRUE(opened.opened);
    // The table's first 109 blocks come from the header: the small file's
    // chains all lie there, so everything still reads.
    const AllocTable& table = *opened.storage.storageIO->bigBlockTable;
    // A damaged link may lose table blocks but must not add any: a loop that was followed again
    // would go past 300 blocks.
    EXPECT_LE(table.count(), 300u * 128);
    EXPECT_EQ(listingOf(soundBuilder().build()), listingOf(image));
  }
}

TEST(StorageOpen, TakesAnEofDirectoryAsAnEmptyOne) {
  Bytes image = soundBuilder().build();
  // Offset 48 holds the directory's first block. With an end marker there the chain is empty, and
  // even the root entry is missing, which is why "/" is no directory below.
  patchU32(image, 48, kEof);
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  EXPECT_EQ(Storage::Success, opened.storage.result());
  EXPECT_EQ(0u, opened.storage.storageIO->directory->entryCount());
  EXPECT_TRUE(opened.storage.storageIO->containerBlocks.empty());
  EXPECT_TRUE(opened.storage.entries("/").empty());
  EXPECT_FALSE(opened.storage.isDirectory("/"));
  SSFUNCTIONS::Stream stream(&opened.storage, "/tiny");
  EXPECT_TRUE(stream.fail());
}

TEST(StorageOpen, BoundsEveryClaimByTheFilesBlocks) {
  // A valid header may claim far more than a small file holds; each claim
  // below must open with lists no longer than the file's blocks allow.
  CfbLayout l;
  // The 100-byte stream needs the small table and the container blocks. The 4096-byte one sits
  // exactly at the threshold and so lies in big blocks.
  const Bytes sound = CfbBuilder()
                          .addStream("/ss", pattern(100, 1))
                          .addStream("/bg", pattern(4096, 2))
                          .build(&l);
  ASSERT_LE(sound.size(), 8192u);
  // These offsets point into the image itself: the table entry that ends the directory chain, the
  // root entry's start block at 116, and the size field of "/bg" at 120.
  const std::size_t dirBlockLink = l.fatEntryOffset(l.directoryBlocks.back());
  const std::size_t rootStart = l.entryOffset(0) + 116;
  const std::size_t bgSize = l.entryOffset(l.entryIndex.at("/bg")) + 120;
  struct Patch {
    std::size_t offset;
    int width;
    std::uint32_t value;
  };
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    bool sameListing;
  };
  // Each patch still gives a plausible header. For 2^31 table blocks the meta count is raised to
  // match: 0x01020409 * 127 + 109 is 2147483876, just above 2147483648. sameListing marks the
  // cases where the damage leaves names, sizes and data as they were; the others change a size, a
  // block size or a start block, so only the bounds are checked.
  const Case cases[] = {
      {"1 GiB blocks", {{30, 2, 30}}, false},
      {"1 GiB blocks and small blocks", {{30, 2, 30}, {32, 2, 30}}, false},
      {"2^31 table blocks",
       {{44, 4, 0x80000000u}, {72, 4, 0x01020409u}, {68, 4, kEof}},
       true},
      {"2^31 table blocks, meta start 0",
       {{44, 4, 0x80000000u}, {72, 4, 0x01020409u}, {68, 4, 0}},
       true},
      {"4 GiB stream", {{bgSize, 4, 0xFFFFFFFFu}}, false},
      {"directory chain runs on past the file", {{dirBlockLink, 4, 127}}, true},
      {"directory chain loops",
       {{dirBlockLink, 4, l.directoryBlocks.front()}},
       true},
      {"container chain from a huge start",
       {{rootStart, 4, 0xFFFFFF00u}},
       false},
      {"small table from a huge start", {{60, 4, 0x7FFFFFFFu}}, false},
      {"s_shift 0: one-byte small blocks", {{32, 2, 0}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes image = sound;
    for (const Patch& p : c.patches) {
      if (p.width == 2)
        patchU16(image, p.offset, p.value);
      if (p.width == 4)
        patchU32(image, p.offset, p.value);
    }
    OpenedImage opened(image);
    ASSERT_TRUE(opened.opened);
    const StorageIO& io = *opened.storage.storageIO;
    const std::uint64_t fileBytes = image.size();
    // Table entries take 4 bytes, so this compares the table's bytes with the file's, with 512
    // bytes of slack. Memory then follows the real file and not the counts in its header.
    EXPECT_LE(std::uint64_t(io.bigBlockTable->count()) * 4, fileBytes + 512);
    EXPECT_LE(std::uint64_t(io.smallBlockTable->count()) * 4, fileBytes + 512);
    EXPECT_LE(std::uint64_t(io.directory->entryCount()) * 128, fileBytes);
    EXPECT_LE(io.containerBlocks.size(), fileBytes / 512);
    const auto rows = kivtest::containerListing(opened.storage);
    // No stream can deliver more bytes than the whole file has, even if it claims 4 GiB or its
    // chain loops.
    for (const auto& row : rows)
      EXPECT_LE(row.delivered, fileBytes) << row.path;
    if (c.sameListing) {
      EXPECT_EQ(listingOf(sound), kivtest::describe(rows));
    }
  }
}

TEST(StorageOpen, KeepsTheClaimedSizeOfAHugeStream) {
  CfbLayout l;
  Bytes image = CfbBuilder().addStream("/bg", pattern(5000, 2)).build(&l);
  patchU32(image, l.entryOffset(l.entryIndex.at("/bg")) + 120, 0xFFFFFFFFu);
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  SSFUNCTIONS::Stream stream(&opened.storage, "/bg");
  // size() reports the claim from the directory entry unchanged, while deliverable() tells how
  // much the chain can really give. A caller that allocates memory should go by the second.
  EXPECT_EQ(0xFFFFFFFFu, stream.size());
  // The chain holds 10 blocks: that is all a read of the claimed size gets.
  EXPECT_EQ(5120u, stream.deliverable(stream.size()));
  // The buffer has room for 5120 bytes although the read asks for the claimed size, so read() must
  // write no more than deliverable() announced.
  Bytes data(5120);
  EXPECT_EQ(5120u, stream.read(data.data(), stream.size()));
  // The last block is read whole: the 120 bytes after the original 5000 are its padding and are
  // dropped before the comparison.
  data.resize(5000);
  EXPECT_EQ(pattern(5000, 2), data);
}

// A file of 4 GiB or more is outside what 32-bit sizes hold: it reads as
// its first 4 GiB, never as its size modulo 2^32 (a file of 4 GiB and 8
// KiB would read as one of 8 KiB, its blocks past that as zeros).
TEST(StorageOpen, ReadsAFileOf4GiBOrMoreAsItsFirst4GiB) {
  const Bytes sound = soundBuilder().build();
  TempFile file(sound);
  std::error_code ec;
  std::filesystem::resize_file(file.path, (std::uint64_t(1) << 32) + 8192, ec);
  if (ec) {
    GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
  }
  Storage storage(file.path);
  ASSERT_TRUE(storage.open());
  EXPECT_EQ(0xFFFFFFFFu, storage.fileSize());
  EXPECT_EQ(listingOf(sound),
            kivtest::describe(kivtest::containerListing(storage)));
  EXPECT_TRUE(storage.notes().empty());
}

TEST(StorageOpen, CanBeRepeated) {
  const Bytes sound = soundBuilder().build();
  TempFile file(sound);
  Storage storage(file.path);
  ASSERT_TRUE(storage.open());
  // The second open must replace what the first one loaded; tables or directory entries added to
  // the old ones would change the listing.
  ASSERT_TRUE(storage.open()) << "an open storage closes and loads again";
  EXPECT_EQ(listingOf(sound),
            kivtest::describe(kivtest::containerListing(storage)));

  Bytes bad = sound;
  bad[0] = 0;
  TempFile badFile(bad);
  Storage again(badFile.path);
  EXPECT_FALSE(again.open());
  {
    // The same path gets sound contents while the Storage object stays. The inner scope closes the
    // stream, so all bytes are in the file before it is opened again.
    std::ofstream out(badFile.path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sound.data()),
              static_cast<std::streamsize>(sound.size()));
  }
  EXPECT_TRUE(again.open()) << "a failed open does not stick";
  EXPECT_EQ(listingOf(sound),
            kivtest::describe(kivtest::containerListing(again)));
}

TEST(StorageClose, KeepsTheDirectoryAndStopsBlockLoads) {
  OpenedImage opened(soundBuilder().build());
  ASSERT_TRUE(opened.opened);
  // Closing ends access to the file but keeps what was loaded from it. The root still lists its
  // four children, st, big, tiny and empty, while loads that need the file return 0.
  opened.storage.close();
  EXPECT_FALSE(opened.storage.storageIO->isOpen);
  opened.storage.close();  // not open: nothing happens
  EXPECT_EQ(4u, opened.storage.entries("/").size());
  EXPECT_TRUE(opened.storage.isDirectory("/st"));
  Bytes buffer(512, 0xAA);
  EXPECT_EQ(0u, opened.storage.storageIO->loadBigBlock(0, buffer.data(), 512));
  EXPECT_EQ(0u, opened.storage.storageIO->loadSmallBlock(0, buffer.data(), 64));

  Storage never("never opened");
  // Closing a storage that was never opened must leave its result code alone.
  never.close();
  EXPECT_EQ(Storage::Success, never.result());
}

TEST(StorageCreate, EmptiesTheFileOrSaysWhyNot) {
  TempFile file(kivtest::bytes("old contents"));
  Storage storage(file.path);
  // create() truncates a file that is already there: the old contents are gone at once, before
  // anything is written.
  storage.storageIO->create();
  EXPECT_EQ(Storage::Success, storage.result());
  EXPECT_TRUE(storage.storageIO->isOpen);
  EXPECT_EQ(0u, std::filesystem::file_size(file.path));

  // The directory in this path does not exist and create() makes none, so the file cannot be
  // created. The failure shows in the message, the result code and isOpen.
  const std::string nowhere = file.path + ".missing-dir/x.msg";
  Storage refused(nowhere);
  testing::internal::CaptureStderr();
  refused.storageIO->create();
  EXPECT_EQ("Can't create " + nowhere + "\n",
            testing::internal::GetCapturedStderr());
  EXPECT_EQ(Storage::CannotOpen, refused.result());
  EXPECT_FALSE(refused.storageIO->isOpen);
}

TEST(StorageLoadBigBlocks, CopiesUpToTheLimitAndTheFilesEnd) {
  CfbLayout l;
  const Bytes sound = CfbBuilder()
                          .interleave(true)
                          .addStream("/bg", pattern(5000, 5))
                          .build(&l);
  const std::vector<std::uint32_t>& chain = l.streamBlocks.at("/bg");
  ASSERT_EQ(10u, chain.size());
  // Takes the expected bytes straight from the image at the builder's offsets, so the block
  // loaders are not checked against themselves.
  auto fileBytes = [&](const Bytes& image, std::uint32_t block, std::size_t n) {
    return Bytes(image.begin() + l.blockOffset(block),
                 image.begin() + l.blockOffset(block) + n);
  };
  auto append = [](Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
  };
  OpenedImage opened(sound);
  ASSERT_TRUE(opened.opened);
  StorageIO& io = *opened.storage.storageIO;
  Bytes buffer(8192, 0xAA);

  EXPECT_EQ(100u, io.loadBigBlock(chain[1], buffer.data(), 100));
  EXPECT_EQ(fileBytes(sound, chain[1], 100),
            Bytes(buffer.begin(), buffer.begin() + 100));
  EXPECT_EQ(0xAA, buffer[100]) << "nothing past the limit";

  // Out of order, a run of two in the middle, cut by the limit.
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  // Three whole blocks make 1536 bytes, which leaves 264 of the limit of 1800 for the fourth. The
  // bytes must come in the order asked, even if neighbours such as chain[2] and chain[3] are read
  // together.
  EXPECT_EQ(1800u, io.loadBigBlocks({chain[5], chain[2], chain[3], chain[0]},
                                    buffer.data(), 1800));
  Bytes expected = fileBytes(sound, chain[5], 512);
  append(expected, fileBytes(sound, chain[2], 512));
  append(expected, fileBytes(sound, chain[3], 512));
  append(expected, fileBytes(sound, chain[0], 264));
  EXPECT_EQ(expected, Bytes(buffer.begin(), buffer.begin() + 1800));
  EXPECT_EQ(0xAA, buffer[1800]);

  // Blocks past the end yield nothing, and the next block's bytes follow
  // the last that were there.
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  // The two missing blocks leave no gap in the buffer, so a caller cannot find a block's place
  // from its index in the list. The return value, 1024, counts only bytes that were copied.
  EXPECT_EQ(1024u, io.loadBigBlocks({chain[0], 5000, 0xFFFFFFFEu, chain[1]},
                                    buffer.data(), 8192));
  expected = fileBytes(sound, chain[0], 512);
  append(expected, fileBytes(sound, chain[1], 512));
  EXPECT_EQ(expected, Bytes(buffer.begin(), buffer.begin() + 1024));

  // An empty list, a null buffer and a zero limit all return 0 without an error.
  EXPECT_EQ(0u, io.loadBigBlocks({}, buffer.data(), 512));
  EXPECT_EQ(0u, io.loadBigBlocks({0}, nullptr, 512));
  EXPECT_EQ(0u, io.loadBigBlocks({0}, buffer.data(), 0));
  EXPECT_EQ(0u, io.loadBigBlock(0, nullptr, 512));

  // The last block of a file cut inside it counts only what is there.
  const std::uint32_t last = *std::max_element(chain.begin(), chain.end());
  const Bytes cut(sound.begin(), sound.begin() + l.blockOffset(last) + 100);
  OpenedImage shortFile(cut);
  ASSERT_TRUE(shortFile.opened);
  StorageIO& shortIO = *shortFile.storage.storageIO;
  EXPECT_EQ(100u, shortIO.loadBigBlock(last, buffer.data(), 512));
  EXPECT_EQ(612u, shortIO.loadBigBlocks({last - 1, last}, buffer.data(), 4096));
  EXPECT_EQ(fileBytes(sound, last, 100),
            Bytes(buffer.begin() + 512, buffer.begin() + 612));
}

TEST(StorageLoadSmallBlocks, CopiesOutOfTheContainerBlocks) {
  CfbLayout l;
  CfbBuilder builder;
  builder.interleave(true);
  // Each 200-byte stream takes four 64-byte small blocks. Twelve of them make 48, spread over six
  // container blocks that interleaving can place apart in the file.
  for (int i = 0; i < 12; ++i) {
    builder.addStream("/s" + std::to_string(10 + i), pattern(200, 10 + i));
  }
  const Bytes image = builder.build(&l);
  ASSERT_GE(l.miniStreamBlocks.size(), 5u);
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  StorageIO& io = *opened.storage.storageIO;
  auto smallBlock = [&](std::uint32_t m, std::size_t n) {
    const std::size_t at = l.smallBlockOffset(m);
    return Bytes(image.begin() + at, image.begin() + at + n);
  };
  Bytes buffer(1024, 0xAA);
  EXPECT_EQ(64u, io.loadSmallBlock(9, buffer.data(), 64));
  EXPECT_EQ(smallBlock(9, 64), Bytes(buffer.begin(), buffer.begin() + 64));
  EXPECT_EQ(30u, io.loadSmallBlock(9, buffer.data(), 30));

  // Blocks of different container blocks, in the order asked, cut at 150.
  const std::vector<std::uint32_t> blocks = {40, 3, 17};
  std::fill(buffer.begin(), buffer.end(), 0xAA);
  EXPECT_EQ(150u, io.loadSmallBlocks(blocks, buffer.data(), 150));
  Bytes expected = smallBlock(40, 64);
  for (const Bytes& b : {smallBlock(3, 64), smallBlock(17, 22)}) {
    expected.insert(expected.end(), b.begin(), b.end());
  }
  EXPECT_EQ(expected, Bytes(buffer.begin(), buffer.begin() + 150));
  EXPECT_EQ(0xAA, buffer[150]);

  // A small block past the container list stops the copy there.
  const std::uint32_t past =
      static_cast<std::uint32_t>(l.miniStreamBlocks.size() * 512 / 64);
  // Blocks 1 and 2 give 128 bytes, and block 4 is not tried. This differs from loadBigBlocks(),
  // which skips a missing block and goes on with the next.
  EXPECT_EQ(128u, io.loadSmallBlocks({1, 2, past, 4}, buffer.data(), 1024));
  EXPECT_EQ(0u, io.loadSmallBlock(past, buffer.data(), 64));
  EXPECT_EQ(0u, io.loadSmallBlocks({}, buffer.data(), 64));
  EXPECT_EQ(0u, io.loadSmallBlocks({1}, nullptr, 64));
  EXPECT_EQ(0u, io.loadSmallBlocks({1}, buffer.data(), 0));
}

TEST(StorageStreamIO, MakesReadersForStreamsOnly) {
  OpenedImage opened(soundBuilder().build());
  ASSERT_TRUE(opened.opened);
  StorageIO& io = *opened.storage.storageIO;
  // An empty or unknown path, the root, a storage and a path below a stream all give a null
  // pointer, so callers must check it before use.
  for (const char* path : {"", "/nothing", "/", "/st", "/st/", "/tiny/x"}) {
    SCOPED_TRACE(path);
    std::unique_ptr<SSFUNCTIONS::StreamIO> reader(io.streamIO(path));
    EXPECT_EQ(nullptr, reader);
  }
  // The caller owns the returned reader, hence the unique_ptr. The lookup accepts a missing
  // leading slash and an extra trailing one, so "st/bb/" finds "/st/bb".
  std::unique_ptr<SSFUNCTIONS::StreamIO> reader(io.streamIO("st/bb/"));
  ASSERT_NE(nullptr, reader);
  EXPECT_EQ("st/bb/", reader->fullPath) << "the path as asked";
  EXPECT_EQ(100u, reader->entry().size);
  EXPECT_EQ(io.directory->find("/st/bb"), reader->entryIndex);
  EXPECT_EQ(0u, reader->position);
}

TEST(StorageReads, ReadRunsOfBlocksInOneCall) {
  // A contiguous chain costs one read; one broken into single blocks at
  // most one per block (short reads near each other share a read-ahead);
  // the small blocks of one container block, one between them.
  CfbLayout l;
  const Bytes contiguous = CfbBuilder()
                               .addStream("/bg", pattern(200 * 512, 1))
                               .addStream("/ss", pattern(512, 2))
                               .build(&l);
  OpenedImage a(contiguous);
  ASSERT_TRUE(a.opened);
  // Opening the file has already read from it, so each measurement takes the difference from a
  // count noted just before.
  std::uint64_t before = a.storage.storageIO->fileReads;
  EXPECT_EQ(pattern(200 * 512, 1), kivtest::readWhole(a.storage, "/bg"));
  EXPECT_EQ(1u, a.storage.storageIO->fileReads - before);
  before = a.storage.storageIO->fileReads;
  EXPECT_EQ(pattern(512, 2), kivtest::readWhole(a.storage, "/ss"));
  EXPECT_LE(a.storage.storageIO->fileReads - before, 2u);
  before = a.storage.storageIO->fileReads;
  SSFUNCTIONS::Stream ss(&a.storage, "/ss");
  unsigned char byte[64];
  // Eight separate reads of 64 bytes go through one stream. If each went to the file there would
  // be eight file reads, not at most two.
  for (std::uint32_t pos = 0; pos < 512; pos += 64) {
    ss.seek(pos);
    ASSERT_EQ(64u, ss.read(byte, 64));
  }
  EXPECT_LE(a.storage.storageIO->fileReads - before, 2u)
      << "eight small blocks of one container block";

  // Interleaving the two streams breaks up their chains, so "/b1" has no long run that could be
  // read in one piece. Its 400 blocks must still cost fewer than 40 reads.
  const Bytes broken = CfbBuilder()
                           .interleave(true)
                           .addStream("/b1", pattern(400 * 512, 3))
                           .addStream("/b2", pattern(400 * 512, 4))
                           .build(&l);
  OpenedImage b(broken);
  ASSERT_TRUE(b.opened);
  before = b.storage.storageIO->fileReads;
  EXPECT_EQ(pattern(400 * 512, 3), kivtest::readWhole(b.storage, "/b1"));
  const std::uint64_t reads = b.storage.storageIO->fileReads - before;
  EXPECT_GE(reads, 1u);
  EXPECT_LT(reads, 400u / 10) << "blocks one apart share read-aheads";
}

// Short reads come in whatever order chains and streams visit blocks: last
// to first, back and forth between two places, across the edge of one
// read-ahead. Each must deliver the file's bytes, and bytes read once are
// not read again while near what is being read.
TEST(StorageReads, ShortReadsInAnyOrderReadTheFileOnce) {
  const Bytes image =
      CfbBuilder().addStream("/bg", pattern(400 * 512, 6)).build();
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  StorageIO& io = *opened.storage.storageIO;
  // Allows one file read for each started 8 KiB of the image, far fewer than one for each 512-byte
  // request.
  const std::uint64_t pieces = image.size() / 8192 + 1;
  auto expectBytes = [&](std::uint64_t offset, std::uint32_t length) {
    Bytes got(length);
    io.readAt(offset, got.data(), length);
    ASSERT_EQ(Bytes(image.begin() + offset, image.begin() + offset + length),
              got)
        << "at " << offset << ", " << length << " bytes";
  };

  std::uint64_t before = io.fileReads;
  // The offset is unsigned, so the loop has to leave at 0 before the subtraction wraps. It meets 0
  // exactly because the image is a whole number of 512-byte blocks.
  for (std::uint64_t offset = image.size() - 512;; offset -= 512) {
    expectBytes(offset, 512);
    if (offset == 0) {
      break;
    }
  }
  EXPECT_LE(io.fileReads - before, pieces) << "last block to first";

  before = io.fileReads;
  // Each place covers 50 * 64 = 3200 bytes, one near the start and one near the end. A single
  // read-ahead buffer would be refilled at every switch, about a hundred times, where four reads
  // are allowed.
  for (int i = 0; i < 50; ++i) {
    expectBytes(1024 + 64 * i, 64);
    expectBytes(image.size() - 4096 + 64 * i, 64);
  }
  EXPECT_LE(io.fileReads - before, 4u) << "back and forth between two places";

  for (std::uint64_t edge = 4096; edge < image.size(); edge += 4096) {
    // Every read begins 700 bytes before a multiple of 4096 and ends 700 after it, so a request
    // that starts in one read-ahead and ends in the next must be joined correctly.
    expectBytes(edge - 700, 1400);
  }
  expectBytes(image.size() - 300, 300);
  EXPECT_EQ(0u, io.failedReads);
}

// A file that shrinks after it was opened: the bytes it no longer has read
// as zero, as past its end, and every read that came up short is counted;
// a sound read counts none.
TEST(StorageReads, CountReadsThatGetLessThanTheFileHeld) {
  const Bytes image =
      CfbBuilder().addStream("/bg", pattern(40 * 512, 5)).build();
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  StorageIO& io = *opened.storage.storageIO;
  unsigned char head[512];
  io.readAt(0, head, 512);
  EXPECT_EQ(0u, io.failedReads);
  // The file shrinks while it is open, so the size noted at opening is now too large. What remains
  // is the header and three blocks, which is why at most the first three blocks of the stream can
  // still hold data.
  std::filesystem::resize_file(opened.file.path, 4 * 512);
  const Bytes got = kivtest::readWhole(opened.storage, "/bg");
  // The length still comes from the directory loaded earlier, so the reader gets the full size.
  // Only failedReads tells that part of it is zeros and not file contents.
  ASSERT_EQ(40u * 512, got.size());
  EXPECT_EQ(Bytes(got.size() - 3 * 512, 0),
            Bytes(got.begin() + 3 * 512, got.end()));
  EXPECT_LT(0u, io.failedReads);
  // The header lies in the part that was kept, so the shortened file still opens. The same
  // StorageIO object serves again, and its count must go back to zero.
  EXPECT_TRUE(opened.storage.open()) << "a new open starts counting anew";
  EXPECT_EQ(0u, io.failedReads);
}

TEST(StorageReads, MakingStreamsReadsNothing) {
  OpenedImage opened(soundBuilder().build());
  ASSERT_TRUE(opened.opened);
  const std::uint64_t before = opened.storage.storageIO->fileReads;
  for (const char* path : {"/st/bb", "/st/cc", "/big", "/tiny", "/empty"}) {
    // Making a stream needs only the directory and tables already in memory, so looking at many
    // streams costs no file access.
    SSFUNCTIONS::Stream stream(&opened.storage, path);
    EXPECT_FALSE(stream.fail());
  }
  EXPECT_EQ(before, opened.storage.storageIO->fileReads);
  SSFUNCTIONS::Stream big(&opened.storage, "/big");
  unsigned char ten[10];
  EXPECT_EQ(10u, big.read(ten, 10));
  EXPECT_LE(opened.storage.storageIO->fileReads, before + 1)
      << "ten bytes cost at most one read, not a 4096-byte cache fill";
}

}  // namespace
