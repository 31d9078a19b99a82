#include "tests/robustness/read_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tests/robustness/reference_reader.h"

namespace kivrobust {

namespace {

using SSFUNCTIONS::DirEntry;
using SSFUNCTIONS::Storage;
using SSFUNCTIONS::Stream;

constexpr std::uint32_t kChunk = 64 * 1024;
constexpr std::uint32_t kPathDepth = 64;

std::string childPath(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

class Reader {
 public:
  Reader(Storage& s, std::uint64_t budget)
      : storage(s), budgetLeft(budget), buffer(kChunk) {}

  // Compares what the reader keeps with what the reference finds.
  void compareLoad();

  void readStream(std::uint32_t index, const std::string& path, bool byPathToo);
  void expect(bool holds, const std::string& what, const std::string& path) {
    if (!holds && summary.violations.size() < 20) {
      summary.violations.push_back(what + ": " + path);
    }
  }

  Storage& storage;
  std::uint64_t budgetLeft;
  std::vector<unsigned char> buffer;
  TreeSummary summary;
  std::unique_ptr<ReferenceReader> reference;
};

void Reader::compareLoad() {
  const SSFUNCTIONS::StorageIO& io = *storage.storageIO;
  const std::vector<SSFUNCTIONS::DirEntry>& mine = io.directory->entries;
  expect(mine.size() == reference->entries.size(),
         "directory size differs from the reference", "/");
  for (std::size_t i = 0; i < mine.size() && i < reference->entries.size();
       ++i) {
    const SSFUNCTIONS::DirEntry& a = mine[i];
    const ReferenceEntry& b = reference->entries[i];
    expect(a.valid == b.valid && a.name == b.name && a.dir == b.dir &&
               a.size == b.size && a.start == b.start && a.prev == b.prev &&
               a.next == b.next && a.child == b.child,
           "entry " + std::to_string(i) + " differs from the reference", "/");
  }
  expect(io.bigBlockTable->entries == reference->bigTable,
         "big-block table differs from the reference", "/");
  expect(io.smallBlockTable->entries == reference->smallTable,
         "small-block table differs from the reference", "/");
  expect(io.containerBlocks == reference->containerBlocks,
         "container blocks differ from the reference", "/");
}

void Reader::readStream(std::uint32_t index, const std::string& path,
                        bool byPathToo) {
  Stream byIndex(&storage, index, path);
  expect(!byIndex.fail(), "stream by index fails", path);
  const std::uint32_t size = byIndex.size();
  ++summary.streams;

  // The path reaches the same entry unless a later sibling of the same name
  // shadows it, or the name cannot be looked up at all (one character, "/").
  const bool reachable = byPathToo && storage.entryIndex(path) == index;
  Stream byPath(&storage, path);
  if (reachable) {
    expect(!byPath.fail() && byPath.size() == size,
           "stream by path differs from stream by index", path);
  }

  std::uint32_t position = 0;
  bool first = true;
  while (position < size) {
    const std::uint32_t want = std::min<std::uint32_t>(size - position, kChunk);
    const std::uint32_t promised = byIndex.deliverable(want);
    expect(promised <= want, "deliverable beyond the limit", path);
    if (budgetLeft < promised) {
      summary.budgetSpent = true;
      break;
    }
    const std::uint32_t got = byIndex.read(buffer.data(), want);
    expect(got == promised, "read delivers other than deliverable()", path);
    expect(got <= want, "read delivers more than asked", path);
    expect(byIndex.tell() == position + got, "position after read", path);
    budgetLeft -= got;
    summary.bytesRead += got;
    if (reference) {
      const std::vector<unsigned char> expected =
          reference->read(byIndex.reader->entry->start, size, position, want);
      expect(
          expected.size() == got &&
              std::equal(expected.begin(), expected.end(), buffer.begin()),
          "bytes at " + std::to_string(position) + " differ from the reference",
          path);
    }
    if (first && reachable && got > 0) {
      std::vector<unsigned char> again(got);
      expect(byPath.read(again.data(), got) == got &&
                 std::memcmp(again.data(), buffer.data(), got) == 0,
             "bytes by path differ from bytes by index", path);
      // getch() reads through a cache of its own: the same bytes.
      byPath.seek(0);
      const std::uint32_t probe = std::min<std::uint32_t>(got, 4100);
      bool same = true;
      for (std::uint32_t i = 0; i < probe && same; ++i) {
        same = byPath.getch() == buffer[i];
      }
      expect(same, "getch() differs from read()", path);
    }
    first = false;
    if (got < want) {
      break;  // the chain ends early
    }
    position += got;
  }
}

}  // namespace

std::map<std::string, std::string> listing(Storage& storage) {
  std::map<std::string, std::string> result;
  std::vector<bool> met(storage.storageIO->directory->entryCount(), false);
  std::vector<std::string> pending{"/"};
  while (!pending.empty()) {
    const std::string at = pending.back();
    pending.pop_back();
    for (const std::string& name : storage.entries(at)) {
      const std::string path = childPath(at, name);
      const std::uint32_t index = storage.entryIndex(path);
      if (index != SSFUNCTIONS::DirTree::End) {
        if (met[index]) {
          continue;
        }
        met[index] = true;
      }
      if (storage.isDirectory(path)) {
        result[path] = "D";
        if (std::count(path.begin(), path.end(), '/') < 32) {
          pending.push_back(path);
        }
        continue;
      }
      Stream stream(&storage, path);
      if (stream.fail()) {
        result[path] = "F";
        continue;
      }
      std::string bytes(stream.deliverable(stream.size()), '\0');
      bytes.resize(stream.read(reinterpret_cast<unsigned char*>(&bytes[0]),
                               static_cast<std::uint32_t>(bytes.size())));
      result[path] = "S" + bytes;
    }
  }
  return result;
}

std::uint64_t defaultBudget(std::uint64_t fileSize) {
  return 4 * fileSize + (1u << 20);
}

TreeSummary readTree(Storage& storage, std::uint64_t byteBudget,
                     const std::vector<unsigned char>* image) {
  Reader reader(storage, byteBudget);
  TreeSummary& summary = reader.summary;
  if (image != nullptr && storage.result() == Storage::Success) {
    reader.reference = std::make_unique<ReferenceReader>(*image);
    reader.compareLoad();
  }
  const std::uint32_t rootIndex = storage.entryIndex("/");
  if (rootIndex == SSFUNCTIONS::DirTree::End) {
    reader.expect(storage.entries("/").empty(), "children without a root", "/");
    return summary;
  }

  struct Pending {
    std::uint32_t index;
    std::string path;
    std::uint32_t depth;
  };
  std::vector<Pending> pending{{rootIndex, "/", 0}};
  std::vector<bool> met(storage.storageIO->directory->entryCount(), false);
  met[rootIndex] = true;
  while (!pending.empty()) {
    const Pending at = pending.back();
    pending.pop_back();
    ++summary.storages;
    summary.maxDepth = std::max(summary.maxDepth, at.depth);
    const std::vector<std::uint32_t> kids = storage.childIndexes(at.index);
    summary.links += static_cast<std::uint32_t>(kids.size());
    if (reader.reference) {
      reader.expect(kids == reader.reference->children(at.index),
                    "children differ from the reference", at.path);
    }
    // Deep paths cost a lookup per component, and building each costs its
    // length: past a depth no message reaches, the path queries are left
    // out and the paths shortened, or a chain of storages would be quadratic.
    const bool shallow = at.depth < kPathDepth;
    // entries() lists storages only; the walk also enters a root that
    // the directory calls a stream.
    if (shallow && storage.entryAt(at.index)->dir &&
        storage.entryIndex(at.path) == at.index) {
      const std::vector<std::string> names = storage.entries(at.path);
      bool same = names.size() == kids.size();
      for (std::size_t i = 0; same && i < kids.size(); ++i) {
        same = names[i] == storage.entryAt(kids[i])->name;
      }
      reader.expect(same, "entries() differs from the child indexes", at.path);
    }
    for (std::uint32_t k : kids) {
      const DirEntry* e = storage.entryAt(k);
      if (e == nullptr || !e->valid) {
        reader.expect(false, "an invalid entry is listed", at.path);
        continue;
      }
      const std::string path =
          shallow ? childPath(at.path, e->name) : "/.../" + e->name;
      if (shallow && reader.reference) {
        reader.expect(storage.entryIndex(path) == reader.reference->find(path),
                      "path lookup differs from the reference", path);
      }
      if (shallow && storage.entryIndex(path) == k) {
        reader.expect(storage.isDirectory(path) == e->dir,
                      "isDirectory() differs from the entry", path);
      }
      if (met[k]) {
        continue;  // linked from two places: read once
      }
      met[k] = true;
      if (e->dir) {
        pending.push_back({k, path, at.depth + 1});
      } else {
        reader.readStream(k, path, shallow);
      }
    }
  }
  return summary;
}

}  // namespace kivrobust
