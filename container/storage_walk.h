// The one walk over a compound file's storages: every entry under the root
// with its full path, depth first in the directory's child order, each
// storage entered once. Listings, the tool's type index and the test
// readers all use it, so that a damaged directory whose storages share
// children, loop or nest without end costs each of them the same bounded
// work. The model's load lists storages in an order of its own (by storage
// number, an embedded message inside its attachment) and keeps the same
// marks (WalkMarks), so that it too enters each storage once and lists
// each entry once.

#ifndef KIVMSG_CONTAINER_STORAGE_WALK_H_
#define KIVMSG_CONTAINER_STORAGE_WALK_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/ssfunctions.h"

namespace SSFUNCTIONS {

// What one pass over the directory remembers of each entry: whether a child
// list has held it and whether it was entered as a storage. A damaged
// directory may put one entry in several child lists, or lead back to a
// storage already entered; with these marks a pass meets each only once.
// Inline: a load asks once per entry of the file.
class WalkMarks {
 public:
  explicit WalkMarks(std::uint32_t entryCount) : marks(entryCount, 0) {}

  [[nodiscard]] std::uint32_t entryCount() const {
    return static_cast<std::uint32_t>(marks.size());
  }
  // Marks the entry listed; false when a child list held it before, or it
  // lies past the directory.
  [[nodiscard]] bool list(std::uint32_t index) { return mark(index, Listed); }
  [[nodiscard]] bool listed(std::uint32_t index) const {
    return index < marks.size() && (marks[index] & Listed) != 0;
  }
  // Marks the entry entered; false when it was entered before, or lies past
  // the directory. Whether it is a storage is the caller's to know.
  [[nodiscard]] bool enter(std::uint32_t index) { return mark(index, Entered); }
  [[nodiscard]] bool entered(std::uint32_t index) const {
    return index < marks.size() && (marks[index] & Entered) != 0;
  }

 private:
  enum : unsigned char { Listed = 1, Entered = 2 };
  bool mark(std::uint32_t index, unsigned char bit) {
    if (index >= marks.size() || (marks[index] & bit) != 0) {
      return false;
    }
    marks[index] |= bit;
    return true;
  }
  std::vector<unsigned char> marks;
};

// One entry met by walkStorages.
struct WalkEntry {
  std::uint32_t index;     // the entry as its storage's child list holds it
  std::uint32_t resolved;  // the entry `fullPath` names, or DirTree::End
  const std::string& name;
  std::string fullPath;  // the storage's path and the name, no final "/"
  std::uint32_t depth;   // 1 for a child of the root
  bool storage;          // the entry the walk would enter is a storage
  // For a storage the walk will not enter: it was entered already, it lies
  // kivlimits::kMaxStorageDepth deep, or the walk has passed its row bound.
  bool notEntered;
};

// Which entry stands for a listed storage. ByPath: the one its path names,
// which is what the path queries (entries, isDirectory, Stream) show; a
// later sibling of the same name shadows an earlier one. ByEntry: the
// listed entry itself, shadowed or not, and the root whatever its type.
enum class WalkBy { ByPath, ByEntry };

// Calls `visitor` for every entry under the root, a storage's children
// right after it; for a storage, the visitor answers whether to enter it
// (ignored when notEntered is set). Iterative: any depth costs no stack.
// False when the walk stopped early: the paths of the entries met passed
// kivlimits::maxPathBytes of the file.
bool walkStorages(const Storage& storage,
                  const std::function<bool(const WalkEntry&)>& visitor,
                  WalkBy by = WalkBy::ByPath);

}  // namespace SSFUNCTIONS

#endif  // KIVMSG_CONTAINER_STORAGE_WALK_H_
