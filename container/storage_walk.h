// The one walk over a compound file's storages: every entry under the root
// with its full path, depth first in the directory's child order, each
// storage entered once. Listings, the tool's type index and the test
// readers all use it, so that a damaged directory whose storages share
// children, loop or nest without end costs each of them the same bounded
// work.

#ifndef KIVMSG_CONTAINER_STORAGE_WALK_H_
#define KIVMSG_CONTAINER_STORAGE_WALK_H_

#include <cstdint>
#include <functional>
#include <string>

#include "container/ssfunctions.h"

namespace SSFUNCTIONS {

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
