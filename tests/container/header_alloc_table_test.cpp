// Header decoding and plausibility, allocation tables and chain walks.

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::CfbLayout;
using SSFUNCTIONS::AllocTable;
using SSFUNCTIONS::Header;

// Checks how a 512-byte compound-file header is decoded, judged and written back, and how
// allocation tables are loaded, walked, grown and saved. For headers, load() copies the fields
// without judging them, valid() applies the rules to them, and save() writes some fields as
// constants whatever was loaded. For tables, small literal entry lists go through load(), and
// follow() with its bounded variants is compared with a plain reference walk. The round trips use
// images from CfbBuilder, whose CfbLayout records where each block went and so gives the expected
// block numbers.
constexpr std::uint32_t kAvail = AllocTable::Avail;
constexpr std::uint32_t kEof = AllocTable::Eof;

// A default header fails valid() only because its table count is zero, so a count of one gives the
// simplest header that passes. Tests start from it and break one rule at a time.
Header validHeader() {
  Header h;
  h.num_bat = 1;
  return h;
}

TEST(HeaderDefaults, AreTheFormatsAndNotYetValid) {
  const Header h;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(SSFUNCTIONS::ssfunctions_magic[i], h.signature[i]);
  }
  EXPECT_EQ(9u, h.b_shift);
  EXPECT_EQ(6u, h.s_shift);
  EXPECT_EQ(4096u, h.threshold);
  EXPECT_EQ(0u, h.num_bat);
  EXPECT_EQ(0u, h.dirent_start);
  EXPECT_EQ(0u, h.sbat_start);
  EXPECT_EQ(0u, h.num_sbat);
  EXPECT_EQ(0u, h.mbat_start);
  EXPECT_EQ(0u, h.num_mbat);
  // Unlisted slots must hold the free marker and not 0, because 0 is a real block number.
  for (std::uint32_t b : h.bat_blocks)
    EXPECT_EQ(kAvail, b);
  EXPECT_FALSE(h.valid()) << "no table blocks";
  EXPECT_TRUE(validHeader().valid());
}

// Each row changes little from the base row, so a failure names one rule. Above 109 table blocks
// the limit is 109 + num_mbat * (blockSize / 4 - 1), since the last entry of a meta block is its
// link. With b_shift 9 that is 109 + 127 = 236 for one meta block and 363 for two; with b_shift 12
// it is 109 + 1023 = 1132. Below 109 a meta block is refused, and at exactly 109 the meta count
// does not matter.
TEST(HeaderValid, AppliesEachRule) {
  struct Case {
    const char* what;
    std::uint32_t threshold, num_bat, num_mbat, b_shift, s_shift;
    bool valid;
  };
  // clang-format off
  const Case cases[] = {
      {"base",                      4096, 1,   0, 9,  6,  true},
      {"threshold 4095",            4095, 1,   0, 9,  6,  false},
      {"threshold 8192",            8192, 1,   0, 9,  6,  false},
      {"threshold 0",               0,    1,   0, 9,  6,  false},
      {"no table blocks",           4096, 0,   0, 9,  6,  false},
      {"108 with a meta block",     4096, 108, 1, 9,  6,  false},
      {"109 without meta blocks",   4096, 109, 0, 9,  6,  true},
      {"109 with 5 meta blocks",    4096, 109, 5, 9,  6,  true},
      {"110 with one",              4096, 110, 1, 9,  6,  true},
      {"110 without meta blocks",   4096, 110, 0, 9,  6,  false},
      {"236 with one",              4096, 236, 1, 9,  6,  true},
      {"237 with one",              4096, 237, 1, 9,  6,  false},
      {"363 with two",              4096, 363, 2, 9,  6,  true},
      {"364 with two",              4096, 364, 2, 9,  6,  false},
      {"b_shift 6",                 4096, 1,   0, 6,  6,  false},
      {"b_shift 7",                 4096, 1,   0, 7,  6,  true},
      {"b_shift 30",                4096, 1,   0, 30, 6,  true},
      {"b_shift 31",                4096, 1,   0, 31, 6,  false},
      {"s_shift equal to b_shift",  4096, 1,   0, 9,  9,  true},
      {"s_shift one more",          4096, 1,   0, 9,  10, false},
      {"s_shift 0",                 4096, 1,   0, 9,  0,  true},
      {"b_shift 12 (version 4)",    4096, 1,   0, 12, 6,  true},
      {"237 with one, 4096 bytes",  4096, 237, 1, 12, 6,  true},
      {"1132 with one, 4096 bytes", 4096, 1132, 1, 12, 6, true},
      {"1133 with one, 4096 bytes", 4096, 1133, 1, 12, 6, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Header h;
    h.threshold = c.threshold;
    h.num_bat = c.num_bat;
    h.num_mbat = c.num_mbat;
    h.b_shift = c.b_shift;
    h.s_shift = c.s_shift;
    EXPECT_EQ(c.valid, h.valid());
  }
}

// The capacity is computed in 32 bits, so a huge num_mbat can wrap to a small limit. The test
// fixes that arithmetic: a change to 64 bits would accept the first header and fail here.
TEST(HeaderValid, WrapsTheMetaCapacityModulo32Bits) {
  // 0x02040810 * 127 + 109 = 2^32 + 93: the capacity reads as 93.
  Header h = validHeader();
  h.num_mbat = 0x02040810u;
  h.num_bat = 110;
  EXPECT_FALSE(h.valid());
  h.num_bat = 109;
  EXPECT_TRUE(h.valid()) << "the capacity rule starts above 109";
  // One meta block less does not wrap: 2^32 - 34.
  h.num_mbat = 0x0204080Fu;
  // 0xFFFFFFDE is 2^32 - 34, exactly the capacity, so it passes, and one table block more is
  // refused.
  h.num_bat = 0xFFFFFFDEu;
  EXPECT_TRUE(h.valid());
  h.num_bat = 0xFFFFFFDFu;
  EXPECT_FALSE(h.valid());
}

TEST(HeaderLoad, ReadsEveryFieldOfABuiltFile) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    CfbLayout l;
    // The header lists 109 table blocks itself. Asking for 120 pushes 11 into a meta block, so
    // mbat_start and num_mbat hold real values to compare.
    const Bytes image = CfbBuilder(major)
                            .minFatBlocks(120)
                            .addStream("/s", Bytes(100, 7))
                            .build(&l);
    Header h;
    h.load(image.data());
    EXPECT_TRUE(h.valid());
    EXPECT_EQ(major == 4 ? 12u : 9u, h.b_shift);
    EXPECT_EQ(6u, h.s_shift);
    EXPECT_EQ(120u, h.num_bat);
    EXPECT_EQ(l.directoryBlocks.front(), h.dirent_start);
    EXPECT_EQ(4096u, h.threshold);
    EXPECT_EQ(l.miniFatBlocks.front(), h.sbat_start);
    EXPECT_EQ(l.miniFatBlocks.size(), h.num_sbat);
    EXPECT_EQ(l.difatBlocks.front(), h.mbat_start);
    EXPECT_EQ(1u, h.num_mbat);
    // Only the first 109 table blocks are in the header's own list; the other 11 are reached
    // through the meta block and are not part of load().
    for (std::uint32_t i = 0; i < 109; ++i) {
      EXPECT_EQ(l.fatBlocks[i], h.bat_blocks[i]);
    }
  }
}

// load() reports nothing about a wrong signature, and valid() ignores it too: the header still
// counts as valid here. A caller has to compare the signature itself.
TEST(HeaderLoad, TakesAnySignatureAndLeavesTheCheckToTheCaller) {
  Bytes image = CfbBuilder().build();
  image[0] = 'X';
  image[7] = 0;
  Header h;
  h.load(image.data());
  EXPECT_EQ('X', h.signature[0]);
  EXPECT_EQ(0, h.signature[7]);
  EXPECT_TRUE(h.valid());
}

TEST(HeaderSave, WritesTheBuiltHeaderBackByteForByte) {
  CfbLayout l;
  const Bytes image =
      CfbBuilder(3).minFatBlocks(150).addStream("/s", "abc").build(&l);
  Header h;
  h.load(image.data());
  // The 0xAA fill makes any byte that save() fails to write show up in the comparison.
  Bytes saved(512, 0xAA);
  h.save(saved.data());
  EXPECT_EQ(Bytes(image.begin(), image.begin() + 512), saved);

  // Version 4: save always writes major version 3 and no directory count.
  const Bytes v4 = CfbBuilder(4).addStream("/s", "abc").build(&l);
  // The same Header is loaded a second time, so load() must replace every field, including list
  // slots that the 150-block file had filled and this small one leaves free.
  h.load(v4.data());
  h.save(saved.data());
  Bytes expected(v4.begin(), v4.begin() + 512);
  // The header keeps neither the major version at offset 26 nor the directory count at 40, so
  // these are the two places where a version 4 header comes back changed. Its b_shift of 12 does
  // survive.
  kivtest::patchU16(expected, 26, 3);
  kivtest::patchU32(expected, 40, 0);
  EXPECT_EQ(expected, saved);
}

// The fields are set to nonsense to tell two groups apart: the signature and versions come out as
// constants, while b_shift and num_bat are written as they stand, with no plausibility check.
TEST(HeaderSave, WritesTheFormatsConstantsWhateverTheFields) {
  Header h;
  for (unsigned char& c : h.signature)
    c = 0x55;
  h.b_shift = 0x1234;
  h.num_bat = 0xDEADBEEF;
  Bytes saved(512, 0xAA);
  h.save(saved.data());
  const Bytes magic(SSFUNCTIONS::ssfunctions_magic,
                    SSFUNCTIONS::ssfunctions_magic + 8);
  EXPECT_EQ(magic, Bytes(saved.begin(), saved.begin() + 8));
  EXPECT_EQ(62, saved[24] | saved[25] << 8);
  EXPECT_EQ(3, saved[26] | saved[27] << 8);
  EXPECT_EQ(0xFFFE, saved[28] | saved[29] << 8);
  EXPECT_EQ(0x1234, saved[30] | saved[31] << 8);
  EXPECT_EQ(0xDEADBEEF, SSFUNCTIONS::readU32(&saved[44]));
  // These three ranges have no field in Header. They must be written as zeros, not skipped, or the
  // 0xAA fill would remain.
  for (int i = 8; i < 24; ++i)
    EXPECT_EQ(0, saved[i]) << i;
  for (int i = 34; i < 44; ++i)
    EXPECT_EQ(0, saved[i]) << i;
  for (int i = 52; i < 56; ++i)
    EXPECT_EQ(0, saved[i]) << i;
  // Offset 76 + 4 * 108 = 508 is the last of the 109 list slots, which ends exactly at byte 512.
  EXPECT_EQ(kAvail, SSFUNCTIONS::readU32(&saved[76 + 4 * 108]));
}

TEST(HeaderDebug, PrintsEachFieldAndTheListedTableBlocks) {
  Header h = validHeader();
  // num_bat decides how many list slots are printed: with 3, the free slots after the third do not
  // appear.
  h.num_bat = 3;
  h.bat_blocks[0] = 0;
  h.bat_blocks[1] = 7;
  h.bat_blocks[2] = 9;
  testing::internal::CaptureStdout();
  h.debug();
  EXPECT_EQ(
      "\nb_shift 9\ns_shift 6\nnum_bat 3\ndirent_start 0\nthreshold 4096\n"
      "sbat_start 0\nnum_sbat 0\nmbat_start 0\nnum_mbat 0\n"
      "bat blocks: 0 7 9 \n",
      testing::internal::GetCapturedStdout());
}

TEST(ByteHelpers, AreLittleEndianAndDropHighBits) {
  unsigned char b[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Writing at b + 1 tests an odd address, so the helpers may not depend on alignment. The 0xFF
  // bytes after the written range show that two or four bytes are written and no more.
  SSFUNCTIONS::writeU16(b + 1, 0x12345678);
  EXPECT_EQ(0x78, b[1]);
  EXPECT_EQ(0x56, b[2]);
  EXPECT_EQ(0xFF, b[3]);
  EXPECT_EQ(0x5678u, SSFUNCTIONS::readU16(b + 1));
  SSFUNCTIONS::writeU32(b + 1, 0x89ABCDEF);
  EXPECT_EQ(0xEF, b[1]);
  EXPECT_EQ(0x89, b[4]);
  EXPECT_EQ(0xFF, b[5]);
  EXPECT_EQ(0x89ABCDEFu, SSFUNCTIONS::readU32(b + 1));
}

// ------------------------------------------------------------ AllocTable

AllocTable tableOf(const std::vector<std::uint32_t>& entries) {
  // Entries are spelled out as little-endian bytes so that the table goes through load() instead
  // of being assigned: 0x01020304 becomes 04 03 02 01.
  Bytes image;
  for (std::uint32_t v : entries) {
    for (int i = 0; i < 4; ++i)
      image.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
  AllocTable t;
  t.load(image.data(), static_cast<std::uint32_t>(image.size()));
  return t;
}

// The walk as the format defines it, with a set for "already passed".
std::vector<std::uint32_t> naiveFollow(const std::vector<std::uint32_t>& e,
                                       std::uint32_t start) {
  std::vector<std::uint32_t> chain;
  std::set<std::uint32_t> seen;
  std::uint32_t p = start;
  // One bound ends the walk for free, end and table markers alike, since they are larger than any
  // index here. insert().second is false for a block already passed, so {1, 2, 3, 1} from 0 gives
  // 0 1 2 3 and stops before the second 1.
  while (p < e.size() && seen.insert(p).second) {
    chain.push_back(p);
    p = e[p];
  }
  return chain;
}

TEST(AllocTableDefaults, Hold128FreeEntries) {
  const AllocTable t;
  EXPECT_EQ(4096u, t.blockSize);
  ASSERT_EQ(128u, t.count());
  // size() is in bytes, four for each entry: 128 * 4 = 512.
  EXPECT_EQ(512u, t.size());
  for (std::uint32_t i = 0; i < t.count(); ++i)
    EXPECT_EQ(kAvail, t[i]);
}

TEST(AllocTableLoad, TakesWholeEntriesUnchanged) {
  const unsigned char seven[7] = {1, 2, 3, 4, 5, 6, 7};
  AllocTable t;
  // Seven bytes hold one whole entry, and the three left over are dropped. The later load of
  // length 0 replaces the table with an empty one, where even index 0 is out of range.
  t.load(seven, 7);
  ASSERT_EQ(1u, t.count());
  EXPECT_EQ(0x04030201u, t[0]);
  t.load(seven, 0);
  EXPECT_EQ(0u, t.count());
  EXPECT_TRUE(t.follow(0).empty());
  const AllocTable specials = tableOf(
      {kAvail, kEof, AllocTable::Bat, AllocTable::MetaBat, 0x7FFFFFFF, 2});
  EXPECT_EQ((std::vector<std::uint32_t>{kAvail, kEof, AllocTable::Bat,
                                        AllocTable::MetaBat, 0x7FFFFFFF, 2}),
            specials.entries);
}

// A block belongs to the chain as soon as its index is in range, whatever its own link says; only
// a start that is no index gives an empty chain.
TEST(AllocTableFollow, EndsAtTheFirstLinkThatIsNoIndex) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> entries;
    std::uint32_t start;
    std::vector<std::uint32_t> chain;
  };
  // From 0 the links run 0 -> 3 -> 1 and end at kEof. The table has ten entries, so 10 is the
  // first start past it.
  const std::vector<std::uint32_t> t = {3,      kEof,   kAvail, 1,      kAvail,
                                        kAvail, kAvail, kAvail, kAvail, kAvail};
  const Case cases[] = {
      {"0 3 1", t, 0, {0, 3, 1}},
      {"3 1", t, 3, {3, 1}},
      {"1", t, 1, {1}},
      {"free link", {0, 0, kAvail}, 2, {2}},
      {"link past the table", {0, 0, 500, 0, 0, 0, 0, 0, 0, 0}, 2, {2}},
      {"bat link", {AllocTable::Bat}, 0, {0}},
      {"meta link", {1, AllocTable::MetaBat}, 0, {0, 1}},
      {"start Eof", t, kEof, {}},
      {"start Avail", t, kAvail, {}},
      {"start past the table", t, 10, {}},
      {"link equal to count", {1, 2}, 0, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.chain, tableOf(c.entries).follow(c.start));
  }
}

// A repeated block ends the chain without being listed twice, so no result is longer than the
// table. The loops differ in size and in the length of the tail before them, because a cycle check
// can go wrong on either.
TEST(AllocTableFollow, StopsBeforeTheFirstBlockItHasPassed) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> entries;
    std::uint32_t start;
    std::vector<std::uint32_t> chain;
  };
  const Case cases[] = {
      {"self loop", {0}, 0, {0}},
      {"ring", {1, 2, 0}, 0, {0, 1, 2}},
      {"ring from inside", {1, 2, 0}, 2, {2, 0, 1}},
      {"tail then loop", {1, 2, 3, 1}, 0, {0, 1, 2, 3}},
      {"loop back to the second", {1, 2, 1}, 0, {0, 1, 2}},
      {"long tail short loop", {1, 2, 3, 4, 5, 5}, 0, {0, 1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.chain, tableOf(c.entries).follow(c.start));
  }
}

TEST(AllocTableFollow, AgreesWithTheDefinitionOnRandomTables) {
  // The standard fixes the output of mt19937 for a given seed, so a failing round number leads to
  // the same table on any platform.
  std::mt19937 random(20240115);
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t n = 1 + random() % 64;
    std::vector<std::uint32_t> e(n);
    // Odd rounds are mostly runs of blocks that link to the next one.
    const bool runs = round % 2 == 1;
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint32_t pick = random() % 10;
      // About a tenth each of the links are end, free, and just past the table (n to n + 2). In
      // odd rounds half of the links go to i + 1, which gives long chains; purely random links
      // loop early.
      e[i] = pick == 0          ? kEof
             : pick == 1        ? kAvail
             : pick == 2        ? n + random() % 3
             : runs && pick > 4 ? i + 1
                                : random() % n;
    }
    const AllocTable t = tableOf(e);
    // Going up to n includes the first start that is no index, where the chain is empty.
    for (std::uint32_t start = 0; start <= n; ++start) {
      const std::vector<std::uint32_t> expected = naiveFollow(e, start);
      ASSERT_EQ(expected, t.follow(start)) << "round " << round;
      // A chain never repeats a block, so it has at most n entries and the limit n must come back
      // complete. The limits 0, 1 and 3 cut most longer chains.
      for (std::uint32_t limit : {0u, 1u, 3u, n}) {
        bool complete = false;
        const std::vector<std::uint32_t> prefix =
            t.followPrefix(start, limit, &complete);
        const std::size_t take = std::min<std::size_t>(limit, expected.size());
        ASSERT_EQ(std::vector<std::uint32_t>(expected.begin(),
                                             expected.begin() + take),
                  prefix)
            << "round " << round << " limit " << limit;
        // A chain that is exactly as long as the limit is complete, and so is an empty chain with
        // limit 0.
        ASSERT_EQ(expected.size() <= limit, complete)
            << "round " << round << " limit " << limit;
        const AllocTable::ChainPrefix measured = t.measurePrefix(start, limit);
        ASSERT_EQ(prefix.size(), measured.length) << "round " << round;
        ASSERT_EQ(complete, measured.complete) << "round " << round;
        // With nothing walked there is no last block, and measurePrefix() gives back the start
        // instead.
        ASSERT_EQ(prefix.empty() ? start : prefix.back(), measured.last)
            << "round " << round << " limit " << limit;
      }
    }
  }
}

TEST(AllocTableFollow, WalksAMillionLinkLoopInLinearTime) {
  // One ring over every entry, and a tail of half the table into a ring of
  // the other half: a walk that searched its result would take 10^12 steps.
  const std::uint32_t n = 1000000;
  std::vector<std::uint32_t> ring(n), rho(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    ring[i] = (i + 1) % n;
    // The last entry links back to n / 2, so a walk from 0 passes all n blocks before it meets one
    // again.
    rho[i] = i + 1 < n ? i + 1 : n / 2;
  }
  AllocTable t;
  // The entries are assigned directly, which skips the byte decoding that tableOf() would add for
  // a million entries.
  t.entries = ring;
  std::vector<std::uint32_t> chain = t.follow(n / 3);
  ASSERT_EQ(n, chain.size());
  EXPECT_EQ(n / 3, chain.front());
  EXPECT_EQ(n / 3 - 1, chain.back());
  t.entries = rho;
  chain = t.follow(0);
  ASSERT_EQ(n, chain.size());
  EXPECT_EQ(n - 1, chain.back());
}

TEST(AllocTableEdit, ResizeSetUnusedSetChainPreserve) {
  AllocTable t = tableOf({5, 6, 7});
  t.resize(5);
  EXPECT_EQ((std::vector<std::uint32_t>{5, 6, 7, kAvail, kAvail}), t.entries);
  t.resize(2);
  EXPECT_EQ((std::vector<std::uint32_t>{5, 6}), t.entries);

  // The table has two entries here, so this sets index 7: set() grows the table just far enough
  // and fills the gap, 2 to 6, with free entries.
  t.set(t.count() + 5, 42);
  ASSERT_EQ(8u, t.count());
  for (std::uint32_t i = 2; i < 7; ++i)
    EXPECT_EQ(kAvail, t[i]);
  EXPECT_EQ(42u, t[7]);
  t.set(0, 9);
  EXPECT_EQ(9u, t[0]);
  EXPECT_EQ(8u, t.count());

  EXPECT_EQ(2u, t.unused()) << "first free entry";
  AllocTable full = tableOf({1, kEof, 1});
  // With no free entry, unused() grows the table by ten and returns the first new index, 3. It
  // changes the table without claiming the entry, so a second call returns 3 again; a caller must
  // set it before asking for another.
  EXPECT_EQ(3u, full.unused());
  EXPECT_EQ(13u, full.count());
  EXPECT_EQ(3u, full.unused()) << "the entry found is not marked";
  EXPECT_EQ(13u, full.count());

  AllocTable chained = tableOf({});
  chained.setChain({});
  EXPECT_EQ(0u, chained.count());
  // Each block links to the next one given and the last gets kEof: 4 -> 9 -> 2. The highest block,
  // 9, makes the table ten entries long.
  chained.setChain({4, 9, 2});
  ASSERT_EQ(10u, chained.count());
  EXPECT_EQ(9u, chained[4]);
  EXPECT_EQ(2u, chained[9]);
  EXPECT_EQ(kEof, chained[2]);
  EXPECT_EQ(kAvail, chained[0]);
  EXPECT_EQ((std::vector<std::uint32_t>{4, 9, 2}), chained.follow(4));

  AllocTable kept = tableOf({1, kEof});
  kept.preserve(0);
  EXPECT_EQ(2u, kept.count());
  // A full table grows from 2 to 12 entries here. The ten new free ones also cover the request for
  // 3, so that call adds nothing.
  kept.preserve(1);
  EXPECT_EQ(12u, kept.count());
  kept.preserve(3);
  EXPECT_EQ(12u, kept.count()) << "already holds a free entry";
}

TEST(AllocTableSave, WritesTheBuiltTableBackByteForByte) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    CfbLayout l;
    const Bytes image = CfbBuilder(major)
                            .interleave(true)
                            .addStream("/a", Bytes(9000, 1))
                            .addStream("/b", Bytes(5000, 2))
                            .addStream("/c", Bytes(300, 3))
                            .build(&l);
    Bytes fat;
    // An entry's index is its position in all table blocks joined in their listed order, so they
    // are put together that way before loading; interleaved streams keep the chains from being
    // simple runs.
    for (std::uint32_t b : l.fatBlocks) {
      fat.insert(fat.end(), image.begin() + l.blockOffset(b),
                 image.begin() + l.blockOffset(b) + l.blockSize);
    }
    AllocTable t;
    t.load(fat.data(), static_cast<std::uint32_t>(fat.size()));
    EXPECT_EQ(l.streamBlocks.at("/a"),
              t.follow(l.streamBlocks.at("/a").front()));
    Bytes saved(t.size(), 0xAA);
    t.save(saved.data());
    EXPECT_EQ(fat, saved);
  }
}

TEST(AllocTableDebug, PrintsTheCountAndEveryUsedEntry) {
  AllocTable t =
      tableOf({kEof, kAvail, AllocTable::Bat, AllocTable::MetaBat, 7});
  // The expected text has 5 after "block size", which is the entry count; setting blockSize to 512
  // keeps the two values apart. Entry 1 is free and is left out.
  t.blockSize = 512;
  testing::internal::CaptureStdout();
  t.debug();
  EXPECT_EQ("block size 5\n0: [eof]\n2: [bat]\n3: [metabat]\n4: 7\n",
            testing::internal::GetCapturedStdout());
}

}  // namespace
