#include "container/storage_walk.h"

#include <vector>

#include "container/limits.h"

namespace SSFUNCTIONS {
namespace {

// One storage being walked: its path, its children and how far we are.
struct Frame {
  std::string path;         // ends in "/"
  std::uint32_t pathNames;  // the entry that `path` names, or DirTree::End
  std::vector<std::uint32_t> children;
  std::size_t next = 0;
};

// What `fullPath`, the path of `name` under a storage path that names
// `parent`, names: through the parent's lookup table for a plain name, by
// the whole path for one that the path syntax reads otherwise (an empty
// name adds no component, one holding "/" adds several).
std::uint32_t resolve(const DirTree& tree, std::uint32_t parent,
                      const std::string& name, const std::string& fullPath) {
  if (!name.empty() && name.find('/') == std::string::npos) {
    return tree.findChild(parent, name);
  }
  return tree.find(fullPath);
}

// Why a walk does not enter a storage it meets, said once per reason (and
// per storage for one met twice).
void noteNotEntered(StorageIO& io, const WalkEntry& entry, std::uint32_t enters,
                    bool pastRows, std::uint64_t rowBound,
                    std::uint32_t entryCount) {
  if (entry.depth >= kivlimits::kMaxStorageDepth) {
    io.note(Note::WalkLimit, DirTree::End, "walk depth", [&] {
      return "storage " + notePath(entry.fullPath) + " lies " +
             std::to_string(entry.depth) +
             " levels deep: what it holds is not listed";
    });
  } else if (pastRows) {
    io.note(Note::WalkLimit, DirTree::End, "walk rows", [&] {
      return "a storage walk passed its bound of " + std::to_string(rowBound) +
             " entries (the directory has " + std::to_string(entryCount) +
             "): storage " + notePath(entry.fullPath) +
             " and those after it are not entered";
    });
  } else {
    // Not a bound: the links lead to one storage twice.
    io.note(Note::Links, enters, "walk repeats", [&] {
      return "storage " + notePath(entry.fullPath) + " (entry " +
             std::to_string(enters) +
             ") is reached again by a storage walk: it is not entered again";
    });
  }
}

}  // namespace

bool walkStorages(const Storage& storage,
                  const std::function<bool(const WalkEntry&)>& visitor,
                  WalkBy by) {
  StorageIO& io = *storage.storageIO;
  const DirTree& tree = *io.directory;
  const std::uint32_t entryCount = tree.entryCount();
  // An explicit stack: a directory may nest storages as deep as it likes.
  std::vector<Frame> stack;
  // A damaged directory may give many storages one child tree, or let them
  // reach each other along many paths: each storage is entered once, and
  // past the row bound none is entered any more. In a sound file each entry
  // is in one child list: one met in a second is said once per storage that
  // lists it again, and listed again.
  WalkMarks marks(entryCount);
  const std::uint32_t root = tree.find("/");
  if (root != DirTree::End &&
      (by == WalkBy::ByEntry || tree.entries[root].dir)) {
    static_cast<void>(marks.enter(root));
    stack.push_back({"/", root, tree.children(root)});
  }
  const std::uint64_t rowBound = kivlimits::maxListingRows(entryCount);
  const std::uint64_t pathBound = kivlimits::maxPathBytes(storage.fileSize());
  std::uint64_t rows = 0;
  std::uint64_t pathBytes = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    const std::uint32_t index = top.children[top.next++];
    const std::string& name = tree.entries[index].name;
    if (!marks.list(index)) {
      const std::uint32_t parent = top.pathNames;
      io.note(Note::Links, parent, "walk shared", [&] {
        const std::string& path = top.path;
        return "storage " +
               notePath(path.size() > 1 ? path.substr(0, path.size() - 1)
                                        : path) +
               " lists entry " + std::to_string(index) + " (" + name +
               ") that another storage lists too: it is listed again";
      });
    }
    WalkEntry entry{index,
                    DirTree::End,
                    name,
                    top.path + name,
                    static_cast<std::uint32_t>(stack.size()),
                    false,
                    false};
    ++rows;
    pathBytes += entry.fullPath.size();
    if (pathBytes > pathBound) {
      io.note(Note::WalkLimit, DirTree::End, "walk paths", [&] {
        return "the paths of a storage walk passed " +
               std::to_string(pathBound) + " bytes at " +
               notePath(entry.fullPath) + ": the walk stops there";
      });
      return false;
    }
    entry.resolved = resolve(tree, top.pathNames, name, entry.fullPath);
    const std::uint32_t enters =
        by == WalkBy::ByPath ? entry.resolved : entry.index;
    entry.storage = enters != DirTree::End && tree.entries[enters].dir;
    if (entry.storage) {
      entry.notEntered = entry.depth >= kivlimits::kMaxStorageDepth ||
                         rows > rowBound || marks.entered(enters);
      if (entry.notEntered) {
        noteNotEntered(io, entry, enters, rows > rowBound, rowBound,
                       entryCount);
      }
    }
    if (visitor(entry) && entry.storage && !entry.notEntered) {
      static_cast<void>(marks.enter(enters));
      // `top` may move as the stack grows; it is not used again.
      // The storage's own path as the path syntax reads it: under an empty
      // name it is "//", which names nothing, so its children's paths do
      // not resolve to the parent's children either.
      const bool plainName =
          !name.empty() && name.find('/') == std::string::npos;
      const std::string path = entry.fullPath + "/";
      stack.push_back({path, plainName ? entry.resolved : tree.find(path),
                       tree.children(enters)});
    }
  }
  return true;
}

}  // namespace SSFUNCTIONS
