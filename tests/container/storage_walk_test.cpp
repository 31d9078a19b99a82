// The one storage walk: the order it lists entries in, which entry stands
// for a storage by path and by entry, and where its path bound falls.

#include "container/storage_walk.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/limits.h"
#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"
#include "tests/container/container_test_util.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::CfbLayout;
using kivtest::OpenedImage;
using SSFUNCTIONS::WalkBy;
using SSFUNCTIONS::WalkEntry;

// One line per entry met: the path, "/" after a storage's, and a mark on
// a storage the walk does not enter.
std::vector<std::string> walked(const SSFUNCTIONS::Storage& storage, WalkBy by,
                                bool* complete = nullptr) {
  std::vector<std::string> lines;
  const bool whole = SSFUNCTIONS::walkStorages(
      storage,
      [&](const WalkEntry& e) {
        lines.push_back(e.fullPath + (e.storage ? "/" : "") +
                        (e.notEntered ? " (not entered)" : ""));
        return true;
      },
      by);
  if (complete != nullptr) {
    *complete = whole;
  }
  return lines;
}

TEST(WalkStorages, ListsChildrenRightAfterTheirStorage) {
  OpenedImage opened(CfbBuilder()
                         .childOrder(kivtest::ChildOrder::Insertion)
                         .treeShape(kivtest::TreeShape::RightChain)
                         .addStream("/aa/x1", "1")
                         .addStream("/aa/bb/y1", "2")
                         .addStream("/z1", "3")
                         .build());
  ASSERT_TRUE(opened.opened);
  const std::vector<std::string> expected = {"/aa/", "/aa/x1", "/aa/bb/",
                                             "/aa/bb/y1", "/z1"};
  EXPECT_EQ(expected, walked(opened.storage, WalkBy::ByPath));
  EXPECT_EQ(expected, walked(opened.storage, WalkBy::ByEntry));
}

// Two sibling storages of one name: by path both rows stand for the later
// one, which the path queries reach, entered once; by entry each is
// entered with its own children.
TEST(WalkStorages, ByPathFollowsWhatThePathNamesByEntryWhatTheListHolds) {
  CfbLayout l;
  Bytes image = CfbBuilder()
                    .childOrder(kivtest::ChildOrder::Insertion)
                    .treeShape(kivtest::TreeShape::RightChain)
                    .addStream("/dupa/x1", "1")
                    .addStream("/dupb/y1", "2")
                    .build(&l);
  // "dupb" becomes a second "dupa": the fourth UTF-16 unit of its name.
  image[l.entryOffset(l.entryIndex.at("/dupb")) + 6] = 'a';
  OpenedImage opened(image);
  ASSERT_TRUE(opened.opened);
  EXPECT_EQ(
      (std::vector<std::string>{"/dupa/", "/dupa/y1", "/dupa/ (not entered)"}),
      walked(opened.storage, WalkBy::ByPath));
  EXPECT_EQ(
      (std::vector<std::string>{"/dupa/", "/dupa/x1", "/dupa/", "/dupa/y1"}),
      walked(opened.storage, WalkBy::ByEntry));
}

// Storages nested 150 deep under 31-character names, 600 streams at the
// bottom: some 3 MB of path text for a file of some 100 KB. The file is
// padded so that the bound falls exactly on the whole walk's path text:
// the walk then completes, and one byte more stops it.
TEST(WalkStorages, StopsOnlyOnceThePathsPassTheirBound) {
  std::string deep;
  for (int i = 0; i < 150; ++i) {
    deep += "/" + std::string(31, static_cast<char>('a' + i % 26));
  }
  auto image = [&](std::size_t longer) {
    CfbBuilder b;
    for (int i = 0; i < 600; ++i) {
      const std::string leaf = "leaf" + std::to_string(1000 + i);
      b.addStream(deep + "/" + leaf + (i == 0 ? std::string(longer, 'z') : ""),
                  "");
    }
    return b.build();
  };
  auto pathBytes = [](const SSFUNCTIONS::Storage& storage) {
    std::uint64_t total = 0;
    SSFUNCTIONS::walkStorages(storage, [&](const WalkEntry& e) {
      total += e.fullPath.size();
      return true;
    });
    return total;
  };
  // Measured with room to spare: padded, the file's bound is far above.
  Bytes roomy = image(0);
  roomy.resize(4u << 20, 0);
  OpenedImage plain(roomy);
  ASSERT_TRUE(plain.opened);
  const std::uint64_t base = pathBytes(plain.storage);
  const std::uint64_t slack = kivlimits::maxPathBytes(0);
  ASSERT_GT(base, slack + 4 * image(0).size() + 8);
  // The bound moves in steps of four bytes: lengthen one name to meet it.
  const std::size_t longer = (4 - (base - slack) % 4) % 4;
  const std::uint64_t total = base + longer;
  const std::uint64_t fileSize = (total - slack) / 4;
  ASSERT_EQ(total, kivlimits::maxPathBytes(fileSize));

  for (const std::size_t extra : {std::size_t(0), std::size_t(1)}) {
    SCOPED_TRACE(extra == 0 ? "at the bound" : "one byte past it");
    Bytes padded = image(longer + extra);
    ASSERT_LE(padded.size(), fileSize);
    padded.resize(fileSize, 0);
    OpenedImage opened(padded);
    ASSERT_TRUE(opened.opened);
    bool complete = false;
    const std::vector<std::string> lines =
        walked(opened.storage, WalkBy::ByPath, &complete);
    EXPECT_EQ(extra == 0, complete);
    EXPECT_EQ(extra == 0 ? 750u : 749u, lines.size());
  }
}

}  // namespace
