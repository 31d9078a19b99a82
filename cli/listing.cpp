#include "cli/listing.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal.h"
#include "common/sha256.h"
#include "message/textcodec.h"

namespace kivcli {
namespace {

// One storage being walked: its path, its children and how far we are.
struct Frame {
  std::string path;  // ends in "/"
  std::uint32_t entry;
  std::vector<std::string> children;
  std::size_t next = 0;
};

}  // namespace

bool walkEntries(SSFUNCTIONS::Storage& storage,
                 const std::function<bool(const EntryVisit&)>& visitor) {
  // An explicit stack: a directory may nest storages as deep as it likes.
  std::vector<Frame> stack;
  stack.push_back({"/", storage.entryIndex("/"), storage.entries("/")});
  // A damaged directory may give many storages one child tree, or let them
  // reach each other along many paths: each storage is entered once, and
  // past a few times the directory's size in rows none is entered any more,
  // so a listing stays in proportion to the file.
  const std::uint32_t entryCount = storage.storageIO->directory->entryCount();
  std::vector<bool> entered(entryCount, false);
  if (stack.back().entry < entryCount) {
    entered[stack.back().entry] = true;
  }
  const std::uint64_t rowBound = 4 * std::uint64_t(entryCount) + 64;
  std::uint64_t rows = 0;
  // Each row carries its full path, up to 8 KiB for an entry that takes 128
  // bytes of the file: past a few times the file in paths the walk stops.
  const std::uint64_t pathBound =
      4 * std::uint64_t(storage.fileSize()) + (std::uint64_t(1) << 20);
  std::uint64_t pathBytes = 0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.children[top.next++];
    EntryVisit entry{top.path + name, name,
                     static_cast<std::uint32_t>(stack.size()), false, false};
    entry.storage = storage.isDirectory(entry.fullPath);
    ++rows;
    pathBytes += entry.fullPath.size();
    if (pathBytes > pathBound) {
      return false;
    }
    std::uint32_t index = 0;
    if (entry.storage) {
      index = storage.entryIndex(entry.fullPath);
      entry.notEntered = stack.size() >= kMaxListDepth || rows > rowBound ||
                         index >= entryCount || entered[index];
    }
    const bool enter = visitor(entry);
    if (entry.storage && enter && !entry.notEntered) {
      entered[index] = true;
      // `top` and `name` may move as the stack grows; neither is used again.
      std::string path = entry.fullPath + "/";
      std::vector<std::string> children = storage.entries(path);
      stack.push_back({std::move(path), index, std::move(children)});
    }
  }
  return true;
}

std::vector<ListRow> listStorage(SSFUNCTIONS::Storage& storage, bool* cut) {
  std::vector<ListRow> rows;
  ReadBudget budget(storage);
  const bool complete = walkEntries(storage, [&](const EntryVisit& entry) {
    ListRow row;
    row.path = entry.fullPath;
    if (entry.storage) {
      row.kind = ListRow::Storage;
      row.path += '/';
      row.notEntered = entry.notEntered;
      rows.push_back(std::move(row));
      return true;
    }
    SSFUNCTIONS::Stream stream(&storage, entry.fullPath);
    if (stream.fail()) {
      row.kind = ListRow::Nothing;
      rows.push_back(std::move(row));
      return false;
    }
    row.kind = ListRow::Stream;
    row.size = stream.size();
    if (!budget.take(stream.deliverable(row.size))) {
      // Many entries sharing one long chain: the count is still known, the
      // bytes are not read again.
      row.delivered = stream.deliverable(row.size);
      rows.push_back(std::move(row));
      return false;
    }
    kivcommon::Sha256 digest;
    row.delivered = readStream(
        stream,
        [&](const unsigned char* p, std::uint32_t n) { digest.update(p, n); });
    row.sha256 = digest.hexDigest();
    rows.push_back(std::move(row));
    return false;
  });
  if (cut != nullptr) {
    *cut = !complete;
  }
  return rows;
}

nlohmann::json listingJson(const std::vector<ListRow>& rows) {
  nlohmann::json array = nlohmann::json::array();
  for (const ListRow& row : rows) {
    const std::string path = kivmsg::latin1ToUtf8(row.path);
    switch (row.kind) {
      case ListRow::Storage:
        array.push_back({path, "dir"});
        break;
      case ListRow::Stream:
        if (row.sha256.empty()) {
          array.push_back({path, row.size, row.delivered, nullptr});
        } else {
          array.push_back({path, row.size, row.delivered, row.sha256});
        }
        break;
      case ListRow::Nothing:
        array.push_back({path, "none"});
        break;
    }
  }
  return array;
}

void printListing(const std::vector<ListRow>& rows, std::ostream& out) {
  for (const ListRow& row : rows) {
    char size[24];
    switch (row.kind) {
      case ListRow::Storage:
        std::snprintf(size, sizeof size, "%10s", "<dir>");
        break;
      case ListRow::Stream:
        std::snprintf(size, sizeof size, "%10u", row.size);
        break;
      case ListRow::Nothing:
        std::snprintf(size, sizeof size, "%10s", "<none>");
        break;
    }
    out << size << "  " << printable(kivmsg::latin1ToUtf8(row.path), false);
    if (row.kind == ListRow::Stream && row.delivered < row.size) {
      out << "  (only " << row.delivered << " bytes readable)";
    }
    if (row.kind == ListRow::Stream && row.sha256.empty()) {
      out << "  (not read: the listing has read a few times the file)";
    }
    if (row.notEntered) {
      out << "  (not entered)";
    }
    out << '\n';
  }
}

}  // namespace kivcli
