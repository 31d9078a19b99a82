// The directory: entries decoded from 128-byte records, child lists walked
// without recursion and each entry once, and lookups by path.

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>

#include "container/limits.h"
#include "container/ssfunctions.h"

namespace SSFUNCTIONS {

// --------------------------------------------------------------- DirTree

// On-disk entry, 128 bytes:
//   0 name, UTF-16LE (64)   68 left sibling (4)    116 start block (4)
//  64 name length (2)       72 right sibling (4)   120 size, low 32 bits
//  66 type (1)              76 child (4)           124 size, high 32 bits
//  67 colour (1)            80 class id, state bits, times (36)

DirTree::DirTree() {
  clear();
}

void DirTree::clear() {
  entries.clear();
  DirEntry root;
  root.valid = true;
  root.name = "Root Entry";
  root.dir = true;
  root.size = 0;
  root.start = End;
  root.prev = End;
  root.next = End;
  root.child = End;
  entries.push_back(root);
  forgetLookups();
}

void DirTree::forgetLookups() {
  lookups.clear();
  lookupEntries = 0;
  listedStamp.clear();
  stamp = 0;
  listing = std::vector<std::uint32_t>();
  pendingStack = std::vector<std::uint32_t>();
}

int DirTree::indexOf(const DirEntry* e) const {
  if (e == nullptr || entries.empty()) {
    return -1;
  }
  // std::less gives a total order even for pointers into other objects.
  std::less<const DirEntry*> before;
  const DirEntry* first = entries.data();
  const DirEntry* last = first + entries.size();
  if (before(e, first) || !before(e, last)) {
    return -1;
  }
  return static_cast<int>(e - first);
}

void DirTree::noteLink(std::uint32_t from, std::uint32_t to,
                       const char* as) const {
  if (notes == nullptr) {
    return;
  }
  const auto source = [&] {
    return "entry " + std::to_string(from) + " (" + entries[from].name + ")";
  };
  if (to == 0) {
    notes->note(Note::Links, from, "directory links", [&] {
      return source() + " links to the root entry as its " + as +
             ": the link is taken as none";
    });
  } else if (to >= entryCount()) {
    notes->note(Note::Links, from, "directory links", [&] {
      return source() + " links to entry " + std::to_string(to) + " as its " +
             as + ", past the " + std::to_string(entryCount()) +
             " entries of the directory: the link is not followed";
    });
  }
}

void DirTree::noteListed(std::uint32_t index) const {
  if (notes == nullptr) {
    return;
  }
  notes->note(Note::Links, index, "directory lists", [&] {
    const std::string target =
        "entry " + std::to_string(index) + " (" + entries[index].name + ")";
    if (!entries[index].valid) {
      return "a child list links to " + target +
             ", which is not in use: it is left out";
    }
    if (index == 0) {
      return std::string(
          "the root entry is linked to from a child list: it is listed "
          "there");
    }
    return target + " is linked to twice in one child list: it is listed once";
  });
}

void dirtree_find_siblings(const DirTree* tree,
                           std::vector<std::uint32_t>& result,
                           std::uint32_t index) {
  const std::uint32_t n = tree->entryCount();
  std::vector<std::uint32_t>& listed = tree->listedStamp;
  if (listed.size() != n) {
    listed.assign(n, 0);
    tree->stamp = 0;
  }
  // A fresh stamp per walk marks "already listed" without clearing.
  if (++tree->stamp == 0) {
    std::fill(listed.begin(), listed.end(), 0);
    tree->stamp = 1;
  }
  const std::uint32_t mark = tree->stamp;
  for (std::uint32_t i : result) {
    if (i < n) {
      listed[i] = mark;
    }
  }

  // An explicit stack in place of recursion: a sibling chain may be as long
  // as the directory. The right sibling is pushed under the left one, so it
  // is tested only once the whole left subtree has been listed. Kept by the
  // tree, so that a walk allocates nothing once a longer one has run.
  std::vector<std::uint32_t>& pending = tree->pendingStack;
  pending.assign(1, index);
  while (!pending.empty()) {
    const std::uint32_t i = pending.back();
    pending.pop_back();
    if (i >= n) {
      continue;
    }
    const bool unused = !tree->entries[i].valid;
    const bool again = listed[i] == mark;
    if (unused || again || i == 0) {
      tree->noteListed(i);
    }
    if (unused || again) {
      continue;
    }
    listed[i] = mark;
    result.push_back(i);
    const DirEntry& e = tree->entries[i];
    // A link of 0 means none: the root is never anyone's sibling.
    if (e.next != 0 && e.next < n) {
      pending.push_back(e.next);
    } else if (e.next != DirTree::End) {
      tree->noteLink(i, e.next, "right sibling");
    }
    if (e.prev != 0 && e.prev < n) {
      pending.push_back(e.prev);
    } else if (e.prev != DirTree::End) {
      tree->noteLink(i, e.prev, "left sibling");
    }
  }
}

std::vector<std::uint32_t> DirTree::children(std::uint32_t index) const {
  const DirEntry* e = entry(index);
  if (e != nullptr && e->valid && e->child < entryCount()) {
    // Listed into the tree's own list, then copied at its length: one
    // allocation per call, whatever the number of children.
    listing.clear();
    dirtree_find_siblings(this, listing, e->child);
    return std::vector<std::uint32_t>(listing.begin(), listing.end());
  }
  if (e != nullptr && e->valid && e->child != End) {
    noteLink(index, e->child, "first child");
  }
  return std::vector<std::uint32_t>();
}

int DirTree::parent(std::uint32_t index) const {
  for (std::uint32_t j = 0; j < entryCount(); ++j) {
    const std::vector<std::uint32_t> kids = children(j);
    if (std::find(kids.begin(), kids.end(), index) != kids.end()) {
      return static_cast<int>(j);
    }
  }
  return -1;
}

std::string DirTree::fullName(std::uint32_t index) const {
  if (index >= entryCount()) {
    return std::string();
  }
  if (index == 0) {
    return "/";
  }
  std::string result = "/" + entries[index].name;
  int p = parent(index);
  // A damaged directory may make the parents loop; no real path is longer
  // than the directory.
  for (std::uint32_t steps = 0; p > 0 && steps < entryCount(); ++steps) {
    const DirEntry& ancestor = entries[static_cast<std::uint32_t>(p)];
    if (ancestor.valid && ancestor.dir) {
      result = "/" + ancestor.name + result;
    }
    p = parent(static_cast<std::uint32_t>(p));
  }
  return result;
}

std::uint32_t DirTree::findChild(std::uint32_t index,
                                 const std::string& name) const {
  const DirEntry* e = entry(index);
  if (e == nullptr || !e->valid || e->child >= entryCount()) {
    return End;
  }
  const std::uint32_t root = e->child;
  auto cached = lookups.find(root);
  if (cached == lookups.end()) {
    std::vector<std::uint32_t>& kids = listing;
    kids.clear();
    dirtree_find_siblings(this, kids, root);
    // Overlapping trees of a damaged directory could make the maps together
    // far larger than the directory: start again rather than grow.
    if (lookupEntries + kids.size() > kivlimits::maxLookupNames(entryCount())) {
      lookups.clear();
      lookupEntries = 0;
    }
    std::unordered_map<std::string, std::uint32_t> byName;
    for (std::uint32_t k : kids) {
      // Index 0 never counts as found, and one-character names never match.
      if (k != 0 && entries[k].name.size() >= 2) {
        byName[entries[k].name] = k;  // the last in listing order wins
      }
    }
    lookupEntries += byName.size();
    cached = lookups.emplace(root, std::move(byName)).first;
  }
  auto hit = cached->second.find(name);
  return hit == cached->second.end() ? End : hit->second;
}

namespace {

// Components of a path, one leading "/" skipped, a trailing "/" adding none.
template <typename Visit>
bool forEachComponent(const std::string& path, Visit visitComponent) {
  std::size_t pos = (!path.empty() && path[0] == '/') ? 1 : 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) {
      slash = path.size();
    }
    if (!visitComponent(path.substr(pos, slash - pos))) {
      return false;
    }
    pos = slash + 1;
  }
  return true;
}

}  // namespace

std::uint32_t DirTree::find(const std::string& path) const {
  if (path.empty() || entries.empty()) {
    return End;
  }
  std::uint32_t idx = 0;
  if (path == "/") {
    return idx;
  }
  const bool found = forEachComponent(path, [&](const std::string& part) {
    idx = findChild(idx, part);
    return idx != End;
  });
  return found ? idx : End;
}

DirEntry* DirTree::entry(const std::string& path, bool create) {
  if (!create) {
    return entry(find(path));
  }
  if (path.empty() || entries.empty()) {
    return nullptr;
  }
  if (path == "/") {
    return entry(0);
  }
  std::uint32_t idx = 0;
  forEachComponent(path, [&](const std::string& part) {
    std::uint32_t found = findChild(idx, part);
    if (found != End) {
      idx = found;
      return true;
    }
    DirEntry made;
    made.valid = true;
    made.name = part;
    made.dir = false;
    made.size = 0;
    made.start = 0;
    made.prev = End;
    made.child = End;
    made.next = entries[idx].child;
    entries.push_back(made);
    const std::uint32_t madeIndex = entryCount() - 1;
    entries[idx].child = madeIndex;
    forgetLookups();
    idx = madeIndex;
    return true;
  });
  return entry(idx);
}

void DirTree::load(const unsigned char* buffer, std::uint32_t length) {
  beginLoad(length);
  loadEntries(buffer, length);
}

void DirTree::beginLoad(std::uint64_t length) {
  entries.clear();
  forgetLookups();
  entries.reserve(static_cast<std::size_t>(length / EntrySize));
}

void DirTree::loadEntries(const unsigned char* buffer, std::uint32_t length) {
  const std::uint32_t count = length / EntrySize;
  // Whole 128-byte entries only: every read below lies inside `length`.
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* p = buffer + std::size_t(EntrySize) * i;
    const std::uint32_t nameLength = readU16(p + NameLengthOffset);
    const std::uint32_t cappedLength = std::min<std::uint32_t>(nameLength, 64);
    // The low byte of each UTF-16 code unit; a zero low byte ends the name,
    // and a control character before it is dropped.
    char text[32];
    std::uint32_t chars = 0;
    for (std::uint32_t j = 0; j < cappedLength && p[j] != 0; j += 2) {
      text[chars++] = static_cast<char>(p[j]);
    }
    const std::uint32_t skip = p[0] <= 31 && chars > 0 ? 1 : 0;
    const unsigned char type = p[TypeOffset];
    entries.push_back(DirEntry{
        std::string(text + skip, chars - skip), readU32(p + SizeOffset),
        readU32(p + StartOffset), readU32(p + PrevOffset),
        readU32(p + NextOffset), readU32(p + ChildOffset),
        (type == StorageType || type == StreamType || type == RootType) &&
            nameLength != 0,
        type != StreamType});
  }
}

void DirTree::save(unsigned char* buffer) const {
  std::memset(buffer, 0, size());
  for (std::uint32_t i = 0; i < entryCount(); ++i) {
    unsigned char* p = buffer + std::size_t(EntrySize) * i;
    const DirEntry& e = entries[i];
    std::string name = i == 0 ? std::string("Root Entry") : e.name;
    if (name.size() > 31) {
      name.resize(31);
    }
    for (std::size_t j = 0; j < name.size(); ++j) {
      p[2 * j] = static_cast<unsigned char>(name[j]);
    }
    writeU16(p + NameLengthOffset,
             static_cast<std::uint32_t>(2 * name.size() + 2));
    p[TypeOffset] = i == 0 ? RootType : (e.dir ? StorageType : StreamType);
    p[ColourOffset] = 1;
    const bool storage = i == 0 || e.dir;
    writeU32(p + PrevOffset, i == 0 ? End : e.prev);
    writeU32(p + NextOffset, i == 0 ? End : e.next);
    writeU32(p + ChildOffset, e.child);
    writeU32(p + StartOffset, storage ? 0xFFFFFFFF : e.start);
    writeU32(p + SizeOffset, storage ? 0 : e.size);
  }
}

void DirTree::debug() const {
  auto link = [](std::uint32_t v) {
    return v == End ? std::string("-") : std::to_string(v);
  };
  for (std::uint32_t i = 0; i < entryCount(); ++i) {
    const DirEntry& e = entries[i];
    std::cout << i << ": ";
    if (!e.valid) {
      std::cout << "INVALID ";
    }
    std::cout << e.name << " ";
    std::cout << (e.dir ? "(Dir) " : "(File) ");
    std::cout << e.size << " ";
    std::cout << "s:" << e.start << " ";
    std::cout << "(" << link(e.child) << " " << link(e.prev) << ":"
              << link(e.next) << ")" << std::endl;
  }
}

}  // namespace SSFUNCTIONS
