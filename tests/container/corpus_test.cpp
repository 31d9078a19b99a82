// Real messages: the container's listing of every corpus file against the
// recorded one, and each file's tree rewritten through the fixture writer.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/container_listing.h"
#include "tests/container/container_test_util.h"

namespace {

namespace fs = std::filesystem;
using kivtest::Bytes;
using kivtest::ListingRow;
using nlohmann::json;

const fs::path kCorpus = KIVMSG_CORPUS_DIR;

// Paths are bytes; the recorded JSON holds each byte as one character
// U+0000 to U+00FF.
std::string latin1ToUtf8(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

json toJson(const std::vector<ListingRow>& rows) {
  json out = json::array();
  for (const ListingRow& r : rows) {
    const std::string path = latin1ToUtf8(r.path);
    switch (r.kind) {
      case ListingRow::Dir:
        out.push_back({path, "dir"});
        break;
      case ListingRow::Stream:
        out.push_back({path, r.size, r.delivered, r.sha256});
        break;
      case ListingRow::None:
        out.push_back({path, "none"});
        break;
    }
  }
  return out;
}

std::vector<fs::path> corpusFiles() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(kCorpus / "msg")) {
    if (e.is_regular_file())
      files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool haveCorpus() {
  return fs::is_directory(kCorpus / "msg") &&
         fs::is_regular_file(kCorpus / "expected.jsonl");
}

TEST(Corpus, ListsEveryFileAsRecorded) {
  if (!haveCorpus()) {
    GTEST_SKIP() << "no corpus at " << kCorpus
                 << " (set the CMake cache variable KIVMSG_CORPUS_DIR)";
  }
  std::ifstream in(kCorpus / "expected.jsonl");
  std::set<std::string> recorded;
  std::size_t matched = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty())
      continue;
    const json expected = json::parse(line);
    const std::string name = expected.at("file");
    recorded.insert(name);
    SCOPED_TRACE(name);
    SSFUNCTIONS::Storage storage((kCorpus / "msg" / name).string());
    ASSERT_TRUE(storage.open()) << "result " << storage.result();
    const json got = toJson(kivtest::containerListing(storage));
    const json& want = expected.at("streams");
    if (got == want) {
      ++matched;
      continue;
    }
    // The first row that differs tells more than two dumps.
    std::size_t i = 0;
    while (i < got.size() && i < want.size() && got[i] == want[i])
      ++i;
    ADD_FAILURE() << "row " << i << ": got "
                  << (i < got.size() ? got[i].dump() : "(end)") << ", want "
                  << (i < want.size() ? want[i].dump() : "(end)");
  }
  std::set<std::string> present;
  for (const fs::path& p : corpusFiles())
    present.insert(p.filename().string());
  EXPECT_EQ(present, recorded) << "every file has one recorded line";
  EXPECT_EQ(recorded.size(), matched);
  EXPECT_GT(matched, 0u);
}

// Rebuilds the tree under entry `index` by entry indexes, so that entries a
// path cannot reach (one-character names) are written too. False when the
// tree cannot be written back as it is (a name with "/", a repeated name).
bool copyTree(SSFUNCTIONS::Storage& storage, std::uint32_t index,
              const std::string& path, std::vector<std::uint32_t>& onPath,
              kivtest::CfbBuilder& builder) {
  std::set<std::string> names;
  for (std::uint32_t k : storage.childIndexes(index)) {
    const SSFUNCTIONS::DirEntry* e = storage.entryAt(k);
    if (e->name.empty() || e->name.find('/') != std::string::npos ||
        !names.insert(e->name).second) {
      return false;
    }
    const std::string full = (path == "/" ? "/" : path + "/") + e->name;
    if (!e->dir) {
      SSFUNCTIONS::Stream stream(&storage, k, full);
      Bytes data(stream.deliverable(stream.size()));
      data.resize(stream.read(data.data(), stream.size()));
      if (data.size() != stream.size())
        return false;
      builder.addStream(full, data);
      continue;
    }
    builder.addStorage(full);
    if (std::find(onPath.begin(), onPath.end(), k) != onPath.end()) {
      return false;
    }
    onPath.push_back(k);
    const bool ok = copyTree(storage, k, full, onPath, builder);
    onPath.pop_back();
    if (!ok)
      return false;
  }
  return true;
}

TEST(Corpus, ListsTheSameWhenRewrittenThroughTheWriter) {
  if (!haveCorpus()) {
    GTEST_SKIP() << "no corpus at " << kCorpus
                 << " (set the CMake cache variable KIVMSG_CORPUS_DIR)";
  }
  std::size_t rewritten = 0;
  for (const fs::path& file : corpusFiles()) {
    SCOPED_TRACE(file.filename().string());
    SSFUNCTIONS::Storage original(file.string());
    ASSERT_TRUE(original.open());
    const std::string want =
        kivtest::describe(kivtest::containerListing(original));
    for (int major : {3, 4}) {
      SCOPED_TRACE(major);
      // Children in the order listed, one right-linked chain each: the
      // rebuilt file lists them in the same order.
      kivtest::CfbBuilder builder(major);
      builder.childOrder(kivtest::ChildOrder::Insertion)
          .treeShape(kivtest::TreeShape::RightChain);
      std::vector<std::uint32_t> onPath{0};
      ASSERT_TRUE(copyTree(original, 0, "/", onPath, builder));
      kivtest::OpenedImage rebuilt(builder.build());
      ASSERT_TRUE(rebuilt.opened);
      EXPECT_EQ(want,
                kivtest::describe(kivtest::containerListing(rebuilt.storage)));
    }
    ++rewritten;
  }
  EXPECT_GT(rewritten, 0u);
}

}  // namespace
