// Fuzz target: open a compound file and read every stream of its tree, each
// directory entry once, through both the path and the entry-index handles,
// checking that the two agree and that no read delivers more than it was
// asked for.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "fuzz/input_file.h"

namespace {

using SSFUNCTIONS::DirEntry;
using SSFUNCTIONS::Storage;
using SSFUNCTIONS::Stream;

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

std::string childPath(const std::string& parent, const std::string& name) {
  return parent == "/" ? "/" + name : parent + "/" + name;
}

// A sound file's streams hold at most its own size in all; a damaged one may
// point many entries at one long chain. Past this budget only the count a
// read would deliver is asked, so that one input cannot take minutes.
std::uint64_t readBudget(std::size_t fileSize) {
  return 4 * std::uint64_t(fileSize) + (1u << 20);
}

void readStream(Storage& storage, std::uint32_t index, const std::string& path,
                std::uint64_t& budget, std::vector<unsigned char>& buffer) {
  Stream byIndex(&storage, index, path);
  check(!byIndex.fail());
  const std::uint32_t size = byIndex.size();

  // The path handle reaches the same entry unless a later sibling of the
  // same name shadows it, or the name cannot be looked up at all.
  const bool reachable = storage.entryIndex(path) == index;
  Stream byPath(&storage, path);
  if (reachable) {
    check(!byPath.fail() && byPath.size() == size);
  }

  std::uint32_t position = 0;
  bool first = true;
  while (position < size) {
    const std::uint32_t want = std::min<std::uint32_t>(
        size - position, static_cast<std::uint32_t>(buffer.size()));
    if (budget < want) {
      check(byIndex.deliverable(size - position) <= size - position);
      break;
    }
    const std::uint32_t promised = byIndex.deliverable(want);
    const std::uint32_t got = byIndex.read(buffer.data(), want);
    check(got == promised && got <= want);
    check(byIndex.tell() == position + got);
    budget -= want;
    if (first && reachable && got > 0) {
      std::vector<unsigned char> again(got);
      check(byPath.read(again.data(), got) == got);
      check(std::memcmp(again.data(), buffer.data(), got) == 0);
      // getch() reads through its own cache; it must see the same bytes.
      byPath.seek(0);
      const std::uint32_t probe = std::min<std::uint32_t>(got, 4100);
      for (std::uint32_t i = 0; i < probe; ++i) {
        check(byPath.getch() == buffer[i]);
      }
    }
    first = false;
    if (got < want) {
      break;  // the chain ends early
    }
    position += got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static kivfuzz::InputFile file;
  file.write(data, size);

  Storage storage(file.path);
  const bool opened = storage.open();
  check(opened == (storage.result() == Storage::Success));
  if (!opened) {
    check(storage.entries("/").empty());
    return 0;
  }

  std::uint64_t budget = readBudget(size);
  std::vector<unsigned char> buffer(64 * 1024);
  const std::uint32_t rootIndex = storage.entryIndex("/");
  if (rootIndex == SSFUNCTIONS::DirTree::End) {
    return 0;  // a directory too short to hold even the root
  }

  struct Pending {
    std::uint32_t index;
    std::string path;
  };
  std::vector<Pending> pending{{rootIndex, "/"}};
  std::vector<bool> walked(storage.storageIO->directory->entryCount(), false);
  walked[rootIndex] = true;
  while (!pending.empty()) {
    const Pending at = pending.back();
    pending.pop_back();
    const std::vector<std::uint32_t> kids = storage.childIndexes(at.index);
    if (storage.entryIndex(at.path) == at.index) {
      const std::vector<std::string> names = storage.entries(at.path);
      check(names.size() == kids.size());
      for (std::size_t i = 0; i < kids.size(); ++i) {
        check(names[i] == storage.entryAt(kids[i])->name);
      }
    }
    for (std::uint32_t k : kids) {
      const DirEntry* e = storage.entryAt(k);
      check(e != nullptr && e->valid);
      const std::string path = childPath(at.path, e->name);
      if (storage.entryIndex(path) == k) {
        check(storage.isDirectory(path) == e->dir);
      }
      if (walked[k]) {
        continue;  // a damaged directory links an entry from two places
      }
      walked[k] = true;
      if (e->dir) {
        pending.push_back({k, path});
      } else {
        readStream(storage, k, path, budget, buffer);
      }
    }
  }
  return 0;
}
