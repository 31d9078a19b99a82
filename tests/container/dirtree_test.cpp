// Directory decoding, sibling-tree listing, path lookup and the directory's
// write-back.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"
#include "tests/container/container_test_util.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::CfbLayout;
using SSFUNCTIONS::DirEntry;
using SSFUNCTIONS::DirTree;

constexpr std::uint32_t kEnd = DirTree::End;

// One on-disk entry. The name is given as UTF-16 code units; the name
// length field defaults to the units plus a terminator, in bytes.
struct Rec {
  std::vector<std::uint16_t> units;
  int type = 2;
  std::uint32_t prev = kEnd, next = kEnd, child = kEnd;
  std::uint32_t start = 0, size = 0;
  int nameLength = -1;
};

std::vector<std::uint16_t> units(const std::string& s) {
  return std::vector<std::uint16_t>(s.begin(), s.end());
}

Rec named(const std::string& name, int type, std::uint32_t prev = kEnd,
          std::uint32_t next = kEnd, std::uint32_t child = kEnd) {
  Rec r;
  r.units = units(name);
  r.type = type;
  r.prev = prev;
  r.next = next;
  r.child = child;
  return r;
}

Bytes image(const std::vector<Rec>& recs) {
  Bytes out(recs.size() * 128, 0);
  for (std::size_t i = 0; i < recs.size(); ++i) {
    const Rec& r = recs[i];
    const std::size_t p = 128 * i;
    for (std::size_t j = 0; j < r.units.size() && j < 32; ++j) {
      kivtest::patchU16(out, p + 2 * j, r.units[j]);
    }
    kivtest::patchU16(out, p + 64,
                      r.nameLength >= 0
                          ? std::uint32_t(r.nameLength)
                          : std::uint32_t(2 * r.units.size() + 2));
    out[p + 66] = static_cast<unsigned char>(r.type);
    kivtest::patchU32(out, p + 68, r.prev);
    kivtest::patchU32(out, p + 72, r.next);
    kivtest::patchU32(out, p + 76, r.child);
    kivtest::patchU32(out, p + 116, r.start);
    kivtest::patchU32(out, p + 120, r.size);
  }
  return out;
}

DirTree treeOf(const std::vector<Rec>& recs) {
  const Bytes bytes = image(recs);
  DirTree t;
  t.load(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return t;
}

// Entries 0..n-1, named e<i>, streams; entry 0 the root.
std::vector<Rec> plain(std::size_t n) {
  std::vector<Rec> recs(n);
  for (std::size_t i = 0; i < n; ++i) {
    recs[i] =
        named(i == 0 ? "Root Entry" : "e" + std::to_string(i), i == 0 ? 5 : 2);
  }
  return recs;
}

using Indexes = std::vector<std::uint32_t>;

// The listing as first defined: recursive, searching the result.
void referenceSiblings(const DirTree& t, Indexes& result, std::uint32_t i) {
  if (i >= t.entryCount() || !t.entries[i].valid)
    return;
  if (std::find(result.begin(), result.end(), i) != result.end())
    return;
  result.push_back(i);
  auto listed = [&](std::uint32_t k) {
    return std::find(result.begin(), result.end(), k) != result.end();
  };
  const std::uint32_t l = t.entries[i].prev;
  if (l != 0 && l < t.entryCount() && !listed(l))
    referenceSiblings(t, result, l);
  const std::uint32_t r = t.entries[i].next;
  if (r != 0 && r < t.entryCount() && !listed(r))
    referenceSiblings(t, result, r);
}

TEST(DirTreeDefaults, HoldsOnlyTheRoot) {
  DirTree t;
  ASSERT_EQ(1u, t.entryCount());
  const DirEntry* root = t.entry(0u);
  ASSERT_NE(nullptr, root);
  EXPECT_TRUE(root->valid);
  EXPECT_TRUE(root->dir);
  EXPECT_EQ("Root Entry", root->name);
  EXPECT_EQ(0u, root->size);
  EXPECT_EQ(kEnd, root->start);
  EXPECT_EQ(kEnd, root->prev);
  EXPECT_EQ(kEnd, root->next);
  EXPECT_EQ(kEnd, root->child);
  EXPECT_TRUE(t.children(0).empty());
  EXPECT_EQ(root, t.entry("/"));
  EXPECT_EQ(nullptr, t.entry(""));
  EXPECT_EQ(nullptr, t.entry(1u));
  EXPECT_EQ(128u, t.size());
  EXPECT_EQ(0, t.indexOf(root));
  const DirEntry copy = *root;
  EXPECT_EQ(-1, t.indexOf(&copy)) << "identity, not equal contents";
  EXPECT_EQ(-1, t.indexOf(nullptr));
  EXPECT_EQ(-1, t.parent(0));
  EXPECT_EQ("/", t.fullName(0));

  t = treeOf(plain(4));
  t.clear();
  EXPECT_EQ(1u, t.entryCount());
  EXPECT_EQ("Root Entry", t.entries[0].name);
  EXPECT_EQ(kEnd, t.entries[0].child);
}

TEST(DirTreeLoad, DecodesNamesFromTheLowBytes) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> units;
    int nameLength;  // -1: units and terminator
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"control first unit dropped", {5, 'A', 'B'}, -1, "AB", true},
      {"plain", {'A', 'B'}, -1, "AB", true},
      {"unit 1 dropped", {1, 'x', 'y'}, -1, "xy", true},
      {"unit 31 dropped", {31, 'A'}, -1, "A", true},
      {"unit 32 kept", {32, 'A'}, -1, " A", true},
      {"zero low byte ends", {'A', 'B', 0x100, 'C'}, -1, "AB", true},
      {"high byte dropped", {0x141, 0x242}, -1, "AB", true},
      {"control high byte", {0x105, 'A'}, -1, "A", true},
      {"length cuts", {'A', 'B', 'C', 'D'}, 4, "AB", true},
      {"odd length", {'A', 'B', 'C'}, 3, "AB", true},
      {"length 1", {'A', 'B'}, 1, "A", true},
      {"length 0", {'A', 'B'}, 0, "", false},
      {"length 200 read as 64", std::vector<std::uint16_t>(32, 'z'), 200,
       std::string(32, 'z'), true},
      {"only a control unit", {5}, -1, "", true},
      {"empty", {}, -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rec r;
    r.units = c.units;
    r.nameLength = c.nameLength;
    const DirTree t = treeOf({r});
    ASSERT_EQ(1u, t.entryCount());
    EXPECT_EQ(c.name, t.entries[0].name);
    EXPECT_EQ(c.valid, t.entries[0].valid);
  }
}

TEST(DirTreeLoad, DecodesTypesAndLinks) {
  struct Case {
    int type;
    bool valid;
    bool dir;
  };
  const Case cases[] = {{0, false, true}, {1, true, true},   {2, true, false},
                        {3, false, true}, {4, false, true},  {5, true, true},
                        {6, false, true}, {255, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    Rec r = named("name", c.type, 0x01020304, 0x05060708, 0x090A0B0C);
    r.start = 0xA1B2C3D4;
    r.size = 0xFFFFFFF0;
    const DirTree t = treeOf({r});
    const DirEntry& e = t.entries[0];
    EXPECT_EQ(c.valid, e.valid);
    EXPECT_EQ(c.dir, e.dir);
    EXPECT_EQ("name", e.name);
    EXPECT_EQ(0x01020304u, e.prev);
    EXPECT_EQ(0x05060708u, e.next);
    EXPECT_EQ(0x090A0B0Cu, e.child);
    EXPECT_EQ(0xA1B2C3D4u, e.start);
    EXPECT_EQ(0xFFFFFFF0u, e.size);
  }
}

TEST(DirTreeLoad, TakesWholeEntriesOnly) {
  Bytes bytes = image(plain(8));
  DirTree t;
  t.load(bytes.data(), 1000);
  EXPECT_EQ(7u, t.entryCount()) << "the last 104 bytes are ignored";
  // Lookups by index end at the last entry, through either view.
  const DirTree& view = t;
  EXPECT_NE(nullptr, t.entry(6u));
  EXPECT_NE(nullptr, view.entry(6u));
  EXPECT_EQ(nullptr, t.entry(7u));
  EXPECT_EQ(nullptr, view.entry(7u));
  t.load(bytes.data(), 127);
  EXPECT_EQ(0u, t.entryCount());
  EXPECT_EQ(nullptr, t.entry("/"));
  EXPECT_EQ(nullptr, t.entry(0u));
  EXPECT_EQ(nullptr, t.entry("/e1"));
  EXPECT_TRUE(t.children(0).empty());
  EXPECT_EQ(kEnd, t.find("/"));
}

TEST(DirTreeChildren, ListsTheSiblingTreeInPreOrder) {
  struct Link {
    std::uint32_t index, prev, next;
    int type = 2;
  };
  struct Case {
    const char* what;
    std::vector<Link> links;
    std::uint32_t child;  // of the root
    Indexes expected;
  };
  const Case cases[] = {
      {"node, left subtree, right subtree",
       {{4, 7, 9}, {7, 12, 13}},
       4,
       {4, 7, 12, 13, 9}},
      {"three", {{4, 7, 9}}, 4, {4, 7, 9}},
      {"link back to the top", {{4, 7, 9}, {9, kEnd, 4}}, 4, {4, 7, 9}},
      {"invalid left loses its subtree",
       {{4, 7, 9}, {7, 12, 13, 0}},
       4,
       {4, 9}},
      {"invalid first child", {{4, 7, 9, 3}}, 4, {}},
      {"link 0 is none", {{4, 0, 9}, {9, 0, 0}}, 4, {4, 9}},
      {"links past the directory", {{4, 14, 1000}}, 4, {4}},
      {"left loop", {{4, 7, kEnd}, {7, 4, kEnd}}, 4, {4, 7}},
      {"reached twice, listed once", {{4, 7, 9}, {7, kEnd, 9}}, 4, {4, 7, 9}},
      {"right subtree before a later left link",
       {{4, 7, 9}, {7, kEnd, 12}, {9, 12, kEnd}},
       4,
       {4, 7, 12, 9}},
      {"child End", {}, kEnd, {}},
      {"child past the directory", {}, 14, {}},
      {"child 0 lists the root", {}, 0, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Rec> recs = plain(14);
    recs[0].child = c.child;
    for (const Link& l : c.links) {
      recs[l.index].prev = l.prev;
      recs[l.index].next = l.next;
      recs[l.index].type = l.type;
    }
    const DirTree t = treeOf(recs);
    EXPECT_EQ(c.expected, t.children(0));
    Indexes reference;
    if (c.child < t.entryCount())
      referenceSiblings(t, reference, c.child);
    EXPECT_EQ(reference, t.children(0)) << "agrees with the recursive walk";
  }
}

TEST(DirTreeChildren, WalkPastIndexesAlreadyInTheResult) {
  std::vector<Rec> recs = plain(14);
  recs[4].prev = 7;
  recs[4].next = 9;
  recs[7].prev = 12;
  recs[9].next = 13;
  const DirTree t = treeOf(recs);
  Indexes result = {9, 1000};
  SSFUNCTIONS::dirtree_find_siblings(&t, result, 4);
  EXPECT_EQ((Indexes{9, 1000, 4, 7, 12}), result)
      << "9 listed already: its subtree is not walked";
  result = {4};
  SSFUNCTIONS::dirtree_find_siblings(&t, result, 4);
  EXPECT_EQ((Indexes{4}), result);
}

TEST(DirTreeChildren, AskNothingOfTheParentButValidity) {
  std::vector<Rec> recs = plain(4);
  recs[1].child = 2;  // a stream that names a child
  recs[2].next = 3;
  recs[3].type = 0;  // invalid, yet holds a child link
  recs[3].child = 2;
  const DirTree t = treeOf(recs);
  EXPECT_EQ((Indexes{2}), t.children(1)) << "the dir flag is not consulted";
  EXPECT_TRUE(t.children(3).empty()) << "invalid entries have no children";
  EXPECT_TRUE(t.children(4).empty());
  EXPECT_TRUE(t.children(kEnd).empty());
}

TEST(DirTreeChildren, AgreeWithTheRecursiveWalkOnRandomDirectories) {
  std::mt19937 random(77);
  for (int round = 0; round < 300; ++round) {
    const std::uint32_t n = 2 + random() % 40;
    std::vector<Rec> recs = plain(n);
    auto link = [&]() -> std::uint32_t {
      const std::uint32_t pick = random() % 8;
      return pick == 0   ? kEnd
             : pick == 1 ? 0
             : pick == 2 ? n + 1
                         : random() % n;
    };
    for (Rec& r : recs) {
      r.prev = link();
      r.next = link();
      r.child = link();
      if (random() % 7 == 0)
        r.type = 0;
    }
    const DirTree t = treeOf(recs);
    for (std::uint32_t i = 0; i < n; ++i) {
      Indexes reference;
      const DirEntry& e = t.entries[i];
      if (e.valid && e.child < n)
        referenceSiblings(t, reference, e.child);
      ASSERT_EQ(reference, t.children(i))
          << "round " << round << " entry " << i;
      // Repeated calls must not see marks of the earlier ones.
      ASSERT_EQ(reference, t.children(i));
    }
  }
}

TEST(DirTreeChildren, FollowsChainsAsLongAsTheDirectory) {
  // 200,000 siblings in one chain of `next` (or `prev`) links: a recursive
  // walk would need one stack frame per sibling.
  const std::uint32_t n = 200000;
  for (bool right : {true, false}) {
    SCOPED_TRACE(right ? "next links" : "prev links");
    DirTree t;
    t.entries.resize(n + 1);
    t.entries[0].valid = true;
    t.entries[0].dir = true;
    t.entries[0].child = 1;
    for (std::uint32_t i = 1; i <= n; ++i) {
      DirEntry& e = t.entries[i];
      e.valid = true;
      e.name = "s" + std::to_string(i);
      e.prev = right ? kEnd : (i < n ? i + 1 : kEnd);
      e.next = right ? (i < n ? i + 1 : kEnd) : kEnd;
      e.child = kEnd;
    }
    const Indexes kids = t.children(0);
    ASSERT_EQ(n, kids.size());
    for (std::uint32_t i = 0; i < n; ++i)
      ASSERT_EQ(i + 1, kids[i]);
    EXPECT_EQ(n, t.find("/s" + std::to_string(n)));
  }
}

TEST(DirTreeParent, IsTheLowestStorageListingTheEntry) {
  std::vector<Rec> recs = plain(6);
  recs[0].child = 1;
  recs[1] = named("a", 1, kEnd, 2, 3);
  recs[3] = named("s", 2, kEnd, 4);
  recs[5] = named("lost", 2);
  const DirTree t = treeOf(recs);
  EXPECT_EQ(0, t.parent(1));
  EXPECT_EQ(0, t.parent(2));
  EXPECT_EQ(1, t.parent(3));
  EXPECT_EQ(1, t.parent(4));
  EXPECT_EQ(-1, t.parent(0));
  EXPECT_EQ(-1, t.parent(5));
  EXPECT_EQ("/", t.fullName(0));
  EXPECT_EQ("/a/s", t.fullName(3));
  EXPECT_EQ("/e2", t.fullName(2));
  EXPECT_EQ("/lost", t.fullName(5));
}

TEST(DirTreeFullName, EndsOnParentsThatLoop) {
  // 1 and 2 are each other's child and hang under nothing else.
  std::vector<Rec> recs = plain(3);
  recs[1] = named("aa", 1, kEnd, kEnd, 2);
  recs[2] = named("bb", 1, kEnd, kEnd, 1);
  const DirTree t = treeOf(recs);
  EXPECT_EQ(2, t.parent(1));
  EXPECT_EQ(1, t.parent(2));
  const std::string name = t.fullName(1);
  EXPECT_EQ(0u, name.find('/'));
  EXPECT_EQ(name.size() - 3, name.rfind("/aa"));
  EXPECT_LE(name.size(), 3u * (t.entryCount() + 1));
}

TEST(DirTreeFind, ResolvesPathsComponentByComponent) {
  CfbLayout l;
  const Bytes bytes =
      CfbBuilder()
          .addStream("/st/bb", "bb")
          .addStream("/st/cc/dd", "dd")
          .addStream("/x", "one char")
          .addStream("/Ab", "upper")
          .addRawStream("/", "pp/qq", kivtest::bytes("slash"), "/pp|qq")
          .addStream("/pp/qq", "real")
          .build(&l);
  kivtest::OpenedImage opened(bytes);
  ASSERT_TRUE(opened.opened);
  DirTree& t = *opened.storage.storageIO->directory;
  struct Case {
    const char* path;
    const char* key;  // nullptr: none
  };
  const Case cases[] = {
      {"/st/bb", "/st/bb"},
      {"st/bb", "/st/bb"},
      {"/st/bb/", "/st/bb"},
      {"/st//bb", nullptr},
      {"//st/bb", nullptr},
      {"/st/cc/dd", "/st/cc/dd"},
      {"/st/cc/dd/", "/st/cc/dd"},
      {"/st", "/st"},
      {"/st/", "/st"},
      {"", nullptr},
      {"/", "/"},
      {"/x", nullptr},
      {"/Ab", "/Ab"},
      {"/ab", nullptr},
      {"/AB", nullptr},
      {"/st/bb/cc", nullptr},
      {"/bb", nullptr},
      {"/pp/qq", "/pp/qq"},
      {"/Root Entry", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const DirEntry* found = t.entry(c.path);
    if (c.key == nullptr) {
      EXPECT_EQ(nullptr, found);
      EXPECT_EQ(kEnd, t.find(c.path));
    } else {
      ASSERT_NE(nullptr, found);
      EXPECT_EQ(int(l.entryIndex.at(c.key)), t.indexOf(found));
      EXPECT_EQ(l.entryIndex.at(c.key), t.find(c.path));
    }
  }
  // The one-character name and the name with "/" are listed all the same.
  const Indexes kids = t.children(0);
  EXPECT_NE(kids.end(),
            std::find(kids.begin(), kids.end(), l.entryIndex.at("/x")));
  EXPECT_NE(kids.end(),
            std::find(kids.begin(), kids.end(), l.entryIndex.at("/pp|qq")));
}

TEST(DirTreeFind, TakesTheLastOfEqualNamesInListingOrder) {
  for (kivtest::TreeShape shape :
       {kivtest::TreeShape::RightChain, kivtest::TreeShape::LeftChain,
        kivtest::TreeShape::Balanced}) {
    CfbLayout l;
    CfbBuilder builder;
    builder.childOrder(kivtest::ChildOrder::Insertion).treeShape(shape);
    builder.addRawStream("/", "x1", kivtest::bytes("first"), "/x1#1")
        .addRawStream("/", "x1", kivtest::bytes("second"), "/x1#2")
        .addRawStream("/", "x1", kivtest::bytes("third"), "/x1#3");
    kivtest::OpenedImage opened(builder.build(&l));
    ASSERT_TRUE(opened.opened);
    const DirTree& t = *opened.storage.storageIO->directory;
    const Indexes kids = t.children(0);
    ASSERT_EQ(3u, kids.size());
    EXPECT_EQ(kids.back(), t.find("/x1"));
  }
}

TEST(DirTreeFind, SkipsInvalidEntriesAndTheRoot) {
  std::vector<Rec> recs = plain(5);
  recs[0].child = 1;
  recs[1] = named("dup", 2, kEnd, 2);
  recs[2] = named("dup", 0, kEnd, 3);  // invalid: stops the chain
  recs[3] = named("dup", 2);
  recs[4] = named("st", 1, kEnd, kEnd, 0);  // its child is the root
  const DirTree t = treeOf(recs);
  EXPECT_EQ(1u, t.find("/dup"));
  // A storage whose child link is 0 lists the root, which a path never
  // reaches that way.
  recs[1].next = 4;
  const DirTree u = treeOf(recs);
  EXPECT_EQ(kEnd, u.find("/st/Root Entry"));
  EXPECT_EQ((Indexes{0}), u.children(4));
}

TEST(DirTreeCreate, AppendsEntriesAsTheFirstChild) {
  std::vector<Rec> recs = plain(3);
  recs[0].child = 1;
  recs[1] = named("aa", 1, kEnd, 2, kEnd);
  recs[2] = named("bb", 2);
  DirTree t = treeOf(recs);
  DirEntry* made = t.entry("/new", true);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(3, t.indexOf(made));
  EXPECT_TRUE(made->valid);
  EXPECT_FALSE(made->dir);
  EXPECT_EQ("new", made->name);
  EXPECT_EQ(0u, made->size);
  EXPECT_EQ(0u, made->start);
  EXPECT_EQ(kEnd, made->prev);
  EXPECT_EQ(kEnd, made->child);
  EXPECT_EQ(1u, made->next) << "the old first child";
  EXPECT_EQ(3u, t.entries[0].child);
  EXPECT_EQ((Indexes{3, 1, 2}), t.children(0));
  EXPECT_EQ(3u, t.find("/new")) << "lookups see the new entry";

  EXPECT_EQ(t.entry("/aa"), t.entry("/aa", true)) << "found, not made";
  made = t.entry("/aa/x1/y1", true);
  ASSERT_NE(nullptr, made);
  EXPECT_EQ(5, t.indexOf(made));
  EXPECT_EQ("y1", made->name);
  EXPECT_EQ(kEnd, made->next) << "x1 had no child";
  EXPECT_EQ((Indexes{4}), t.children(1));
  EXPECT_EQ((Indexes{5}), t.children(4));
  EXPECT_EQ(nullptr, t.entry("", true));
  EXPECT_EQ(&t.entries[0], t.entry("/", true));
}

TEST(DirTreeSave, WritesTheBuiltDirectoryBack) {
  for (int major : {3, 4}) {
    SCOPED_TRACE(major);
    CfbLayout l;
    const Bytes bytes = CfbBuilder(major)
                            .addStream("/a/s", "small")
                            .addStream("/big", Bytes(5000, 1))
                            .addStream("/empty", Bytes())
                            .addStream("/" + std::string(31, 'n'), "long name")
                            .addStorage("/b")
                            .build(&l);
    Bytes dir;
    for (std::uint32_t b : l.directoryBlocks) {
      dir.insert(dir.end(), bytes.begin() + l.blockOffset(b),
                 bytes.begin() + l.blockOffset(b) + l.blockSize);
    }
    DirTree t;
    t.load(dir.data(), static_cast<std::uint32_t>(dir.size()));
    ASSERT_EQ(l.blockSize / 128 * l.directoryBlocks.size(), t.entryCount());
    // The written-back entries we made: save puts no start or size on the
    // root or on storages.
    t.entries.resize(l.entryCount);
    Bytes expected(dir.begin(), dir.begin() + 128 * l.entryCount);
    for (const auto& e : l.entryIndex) {
      if (e.first == "/" || e.first == "/a" || e.first == "/b") {
        kivtest::patchU32(expected, 128 * e.second + 116, 0xFFFFFFFF);
        kivtest::patchU32(expected, 128 * e.second + 120, 0);
      }
    }
    ASSERT_EQ(expected.size(), t.size());
    Bytes saved(t.size(), 0xAA);
    t.save(saved.data());
    EXPECT_EQ(expected, saved);
  }
}

TEST(DirTreeSave, CutsNamesAndWritesTheRootAsTheRoot) {
  DirTree t;
  t.entries[0].name = "Renamed";
  t.entries[0].prev = 5;
  t.entries[0].child = 1;
  DirEntry e;
  e.valid = true;
  e.name = std::string(40, 'q');
  e.dir = false;
  e.size = 77;
  e.start = 3;
  e.prev = e.next = e.child = kEnd;
  t.entries.push_back(e);
  Bytes saved(t.size(), 0xAA);
  t.save(saved.data());
  DirTree back;
  back.load(saved.data(), static_cast<std::uint32_t>(saved.size()));
  ASSERT_EQ(2u, back.entryCount());
  EXPECT_EQ("Root Entry", back.entries[0].name);
  EXPECT_EQ(5, saved[66]);
  EXPECT_EQ(kEnd, back.entries[0].prev);
  EXPECT_EQ(1u, back.entries[0].child);
  EXPECT_EQ(kEnd, back.entries[0].start);
  EXPECT_EQ(std::string(31, 'q'), back.entries[1].name);
  EXPECT_EQ(64, saved[128 + 64]);
  EXPECT_EQ(2, saved[128 + 66]);
  EXPECT_EQ(1, saved[128 + 67]);
  EXPECT_EQ(77u, back.entries[1].size);
  EXPECT_EQ(3u, back.entries[1].start);
  for (int i = 80; i < 116; ++i)
    EXPECT_EQ(0, saved[128 + i]) << i;
  for (int i = 124; i < 128; ++i)
    EXPECT_EQ(0, saved[128 + i]) << i;
}

TEST(DirTreeDebug, PrintsOneLinePerEntry) {
  std::vector<Rec> recs = plain(4);
  recs[0].child = 1;
  recs[0].start = kEnd;
  recs[1] = named("sub", 1, kEnd, 2, 3);
  recs[2] = named("file", 2, 0, kEnd);
  recs[2].size = 10;
  recs[2].start = 4;
  recs[3] = named("bad", 7);
  const DirTree t = treeOf(recs);
  testing::internal::CaptureStdout();
  t.debug();
  EXPECT_EQ(
      "0: Root Entry (Dir) 0 s:4294967295 (1 -:-)\n"
      "1: sub (Dir) 0 s:0 (3 -:2)\n"
      "2: file (File) 10 s:4 (- 0:-)\n"
      "3: INVALID bad (Dir) 0 s:0 (- -:-)\n",
      testing::internal::GetCapturedStdout());
}

}  // namespace
