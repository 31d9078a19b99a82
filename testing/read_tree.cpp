#include "testing/read_tree.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "container/storage_walk.h"
#include "testing/reference_reader.h"

namespace kivrobust {

namespace {

using SSFUNCTIONS::DirEntry;
using SSFUNCTIONS::Storage;
using SSFUNCTIONS::Stream;

constexpr std::uint32_t kChunk = 64 * 1024;
class Reader {
 public:
  Reader(Storage& s, std::uint64_t budget)
      : storage(s), budgetLeft(budget), buffer(kChunk) {}

  // Compares what the reader keeps with what the reference finds.
  void compareLoad();

  // Counts a storage the walk enters and compares its child list with the
  // reference's and with what entries() gives for its path.
  void enterStorage(std::uint32_t index, const std::string& path,
                    std::uint32_t depth);
  void readStream(std::uint32_t index, const std::string& path);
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

void Reader::enterStorage(std::uint32_t index, const std::string& path,
                          std::uint32_t depth) {
  ++summary.storages;
  summary.maxDepth = std::max(summary.maxDepth, depth);
  const std::vector<std::uint32_t> kids = storage.childIndexes(index);
  summary.links += static_cast<std::uint32_t>(kids.size());
  if (reference) {
    expect(kids == reference->children(index),
           "children differ from the reference", path);
  }
  // entries() lists storages only; the walk also enters a root that the
  // directory calls a stream.
  if (storage.entryAt(index)->dir && storage.entryIndex(path) == index) {
    const std::vector<std::string> names = storage.entries(path);
    bool same = names.size() == kids.size();
    for (std::size_t i = 0; same && i < kids.size(); ++i) {
      same = names[i] == storage.entryAt(kids[i])->name;
    }
    expect(same, "entries() differs from the child indexes", path);
  }
}

void Reader::readStream(std::uint32_t index, const std::string& path) {
  Stream byIndex(&storage, index, path);
  expect(!byIndex.fail(), "stream by index fails", path);
  const std::uint32_t size = byIndex.size();
  ++summary.streams;

  // The path reaches the same entry unless a later sibling of the same name
  // shadows it, or the name cannot be looked up at all (one character, "/").
  const bool reachable = storage.entryIndex(path) == index;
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
          reference->read(byIndex.reader->entry().start, size, position, want);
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
  // An entry that several paths reach is shown once, by the first.
  std::vector<bool> met(storage.storageIO->directory->entryCount(), false);
  SSFUNCTIONS::walkStorages(storage, [&](const SSFUNCTIONS::WalkEntry& entry) {
    const std::string& path = entry.fullPath;
    if (entry.resolved != SSFUNCTIONS::DirTree::End) {
      if (met[entry.resolved]) {
        return false;
      }
      met[entry.resolved] = true;
    }
    if (entry.storage) {
      result[path] = "D";
      return true;
    }
    Stream stream(&storage, path);
    if (stream.fail()) {
      result[path] = "F";
      return false;
    }
    std::string bytes(stream.deliverable(stream.size()), '\0');
    bytes.resize(stream.read(reinterpret_cast<unsigned char*>(&bytes[0]),
                             static_cast<std::uint32_t>(bytes.size())));
    result[path] = "S" + bytes;
    return false;
  });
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
  reader.enterStorage(rootIndex, "/", 0);
  // Each stream is read once, however many storages list it; the root is
  // walked as a storage whatever its type.
  std::vector<bool> read(storage.storageIO->directory->entryCount(), false);
  read[rootIndex] = true;
  SSFUNCTIONS::walkStorages(
      storage,
      [&](const SSFUNCTIONS::WalkEntry& entry) {
        const DirEntry* e = storage.entryAt(entry.index);
        const std::string& path = entry.fullPath;
        if (e == nullptr || !e->valid) {
          reader.expect(false, "an invalid entry is listed", path);
          return false;
        }
        if (reader.reference) {
          reader.expect(
              storage.entryIndex(path) == reader.reference->find(path),
              "path lookup differs from the reference", path);
        }
        if (entry.resolved == entry.index) {
          reader.expect(storage.isDirectory(path) == e->dir,
                        "isDirectory() differs from the entry", path);
        }
        if (e->dir) {
          if (!entry.notEntered) {
            reader.enterStorage(entry.index, path, entry.depth);
          }
          return true;
        }
        if (!read[entry.index]) {
          read[entry.index] = true;
          reader.readStream(entry.index, path);
        }
        return false;
      },
      SSFUNCTIONS::WalkBy::ByEntry);
  return summary;
}

}  // namespace kivrobust
