/*
 * Meters the work of one load while its storages are listed and their streams read. Callers enter
 * a storage first, then list its children and read streams by entry index, all against the same
 * LoadBounds, so what one storage spends is gone for the next. A refusal comes back as false or an
 * empty list, and the load goes on with what it has.
 */
#include "message/load_bounds.h"

#include <utility>

#include "message/limits.h"
#include "message/raise_warning.h"

namespace kivmsg {

// listedLeft is computed from marks, so marks must stay declared before it. A directory of 100
// entries may list 2 * 100 + 16 = 216 children.
LoadBounds::LoadBounds(SSFUNCTIONS::Storage& s)
    : storage(&s),
      marks(s.storageIO->directory->entryCount()),
      bytesLeft(kStreamBytesPerFileByte * s.fileSize()),
      listedLeft(kListedEntriesPerEntry * marks.entryCount() +
                 kListedEntriesSlack) {}

bool LoadBounds::enter(std::uint32_t index) {
  const SSFUNCTIONS::DirEntry* e = storage->entryAt(index);
  // The mark comes last, so an index that is no storage leaves none.
  return e != nullptr && e->dir && marks.enter(index);
}

void Warnings::add(WarningKind kind, std::string text) {
  if (kept.size() < kMaxWarningsPerObject) {
    raiseWarning(kept, kind, std::move(text));
  } else {
    ++dropped;
  }
}

// Writes to the caller's vector, which must therefore outlive this object.
Warnings::~Warnings() {
  if (dropped > 0) {
    raiseWarning(kept, WarningKind::WarningsLeftOut,
                 std::to_string(dropped) + " more warnings left out");
  }
}

std::vector<std::uint32_t> listChildren(LoadBounds& bounds, std::uint32_t index,
                                        Warnings& warnings) {
  const SSFUNCTIONS::DirEntry* e = bounds.storage->entryAt(index);
  if (e == nullptr || !e->dir) {
    return {};
  }
  if (bounds.marks.listed(e->child)) {
    warnings.add(WarningKind::DirectoryLinks,
                 "its children belong to another storage: not read again");
    return {};
  }
  std::vector<std::uint32_t> children = bounds.storage->childIndexes(index);
  if (children.size() > bounds.listedLeft) {
    // Zeroed, so every later listing that is not empty is refused too.
    bounds.listedLeft = 0;
    warnings.add(WarningKind::LimitReached,
                 "the directory's child lists overlap past any sound file: "
                 "not read");
    return {};
  }
  bounds.listedLeft -= children.size();
  // The fresh ones kept in place, in their order.
  std::size_t fresh = 0;
  std::uint32_t shared = 0;
  for (const std::uint32_t child : children) {
    if (child >= bounds.marks.entryCount()) {
      continue;
    }
    if (!bounds.marks.list(child)) {
      ++shared;
      continue;
    }
    // Compacts in place: fresh never passes the entry being read, so nothing unread is
    // overwritten.
    children[fresh++] = child;
  }
  children.resize(fresh);
  if (shared > 0) {
    warnings.add(WarningKind::DirectoryLinks,
                 std::to_string(shared) +
                     " children belong to another storage too: not read again");
  }
  return children;
}

bool readStreamInto(LoadBounds& bounds, std::uint32_t index, Bytes& buffer,
                    std::uint32_t& length, Warnings& warnings) {
  length = 0;
  SSFUNCTIONS::StorageIO* io = bounds.storage->storageIO.get();
  // What a Stream opens by index; the reader lives here rather than on the
  // heap behind a Stream, as a load reads a stream per property.
  const SSFUNCTIONS::DirEntry* e = io->directory->streamEntry(index);
  if (e == nullptr) {
    return false;
  }
  SSFUNCTIONS::StreamIO stream(io, index);
  // The budget is charged for what the stream can deliver, not for the size its entry claims.
  const std::uint32_t n = stream.deliverable(0, e->size);
  if (n > bounds.bytesLeft) {
    warnings.add(
        WarningKind::LimitReached,
        "stream " + bounds.storage->entryAt(index)->name +
            " not read: this load has read as many stream bytes as the "
            "file holds");
    // The budget stays as it was, so a smaller stream may still be read later.
    return false;
  }
  bounds.bytesLeft -= n;
  // Bytes past length may be left from an earlier stream.
  if (buffer.size() < n) {
    buffer.resize(n);
  }
  length = n > 0 ? stream.read(buffer.data(), n) : 0;
  return true;
}

bool readStream(LoadBounds& bounds, std::uint32_t index, Bytes& out,
                Warnings& warnings) {
  out.clear();
  std::uint32_t length = 0;
  const bool read = readStreamInto(bounds, index, out, length, warnings);
  // Cuts to what was read; after a refusal length is 0 and out ends empty.
  out.resize(length);
  return read;
}

}  // namespace kivmsg
