#include "cli/listing.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal.h"
#include "common/sha256.h"
#include "container/storage_walk.h"
#include "message/ascii.h"
#include "message/textcodec.h"

namespace kivcli {
namespace {

// The leading character of each entry's name that the container drops, read
// from the directory as stored: a control character (1 to 31) before a
// name, as in "\x05SummaryInformation". Reads 66 bytes per entry asked for,
// through the container's own read-ahead.
class DroppedCharacters {
 public:
  explicit DroppedCharacters(SSFUNCTIONS::Storage& storage)
      : io(*storage.storageIO),
        chain(io.bigBlockTable->followPrefix(io.header->dirent_start,
                                             io.blocksInFile(), nullptr)) {}

  // 0 when the name of entry `index` lost nothing.
  char of(std::uint32_t index) {
    const std::uint32_t blockSize = io.bigBlockTable->blockSize;
    if (blockSize == 0) {
      return 0;
    }
    const std::uint64_t offset =
        std::uint64_t(index) * SSFUNCTIONS::DirTree::EntrySize;
    // Entries never straddle a block: every block size is a multiple of
    // theirs.
    const std::uint64_t block = offset / blockSize;
    if (block >= chain.size()) {
      return 0;
    }
    // The name and its length, which follows it.
    unsigned char name[SSFUNCTIONS::DirTree::NameLengthOffset + 2] = {};
    io.readAt(io.blockOffset(chain[block]) + offset % blockSize, name,
              sizeof name);
    const std::uint32_t nameLength =
        SSFUNCTIONS::readU16(name + SSFUNCTIONS::DirTree::NameLengthOffset);
    return name[0] >= 1 && name[0] <= 31 && nameLength != 0
               ? static_cast<char>(name[0])
               : 0;
  }

 private:
  SSFUNCTIONS::StorageIO& io;  // not owned
  std::vector<std::uint32_t> chain;
};

}  // namespace

bool listStorage(SSFUNCTIONS::Storage& storage, const RowSink& sink) {
  ReadBudget budget(storage);
  bool going = true;
  DroppedCharacters dropped(storage);
  // The stored path of the storage at each depth, depth first: the parent
  // of an entry at depth d is the storage last met at depth d - 1. Empty
  // where it is the container's path.
  std::vector<std::string> storedPrefix(1);
  const bool complete = SSFUNCTIONS::walkStorages(
      storage, [&](const SSFUNCTIONS::WalkEntry& entry) {
        if (!going) {
          return false;
        }
        ListRow row;
        row.path = entry.fullPath;
        const std::string& parent = storedPrefix[entry.depth - 1];
        const char lost = dropped.of(entry.index);
        if (lost != 0 || !parent.empty()) {
          row.storedPath =
              (parent.empty()
                   ? row.path.substr(0, row.path.size() - entry.name.size())
                   : parent) +
              (lost != 0 ? std::string(1, lost) : std::string()) + entry.name;
        }
        if (entry.storage) {
          storedPrefix.resize(entry.depth + 1);
          storedPrefix[entry.depth] =
              row.storedPath.empty() ? std::string() : row.storedPath + "/";
          row.kind = ListRow::Storage;
          row.path += '/';
          if (!row.storedPath.empty()) {
            row.storedPath += '/';
          }
          row.notEntered = entry.notEntered;
          going = sink(row);
          return going;
        }
        SSFUNCTIONS::Stream stream(&storage, entry.fullPath);
        if (stream.fail()) {
          row.kind = ListRow::Nothing;
          going = sink(row);
          return false;
        }
        row.kind = ListRow::Stream;
        row.size = stream.size();
        if (!budget.take(stream.deliverable(row.size))) {
          // Many entries sharing one long chain: the count is still known, the
          // bytes are not read again.
          row.delivered = stream.deliverable(row.size);
          going = sink(row);
          return false;
        }
        kivcommon::Sha256 digest;
        row.delivered =
            readStream(stream, [&](const unsigned char* p, std::uint32_t n) {
              digest.update(p, n);
            });
        row.sha256 = digest.hexDigest();
        going = sink(row);
        return false;
      });
  return complete;
}

nlohmann::json listingRowJson(const ListRow& row) {
  const std::string path = kivmsg::latin1ToUtf8(row.path);
  switch (row.kind) {
    case ListRow::Storage:
      return {path, "dir"};
    case ListRow::Stream:
      if (row.sha256.empty()) {
        return {path, row.size, row.delivered, nullptr};
      }
      return {path, row.size, row.delivered, row.sha256};
    case ListRow::Nothing:
      break;
  }
  return {path, "none"};
}

std::string listingLine(const ListRow& row) {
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
  std::string line = size;
  line += "  ";
  line += printable(
      kivmsg::latin1ToUtf8(row.storedPath.empty() ? row.path : row.storedPath),
      false);
  if (row.kind == ListRow::Stream && row.delivered < row.size) {
    line += "  (only " + std::to_string(row.delivered) + " bytes readable)";
  }
  if (row.kind == ListRow::Stream && row.sha256.empty()) {
    line += "  (not read: the listing has read a few times the file)";
  }
  if (row.notEntered) {
    line += "  (not entered)";
  }
  line += '\n';
  return line;
}

std::vector<std::string> typedPathCandidates(const std::string& typed) {
  std::vector<std::string> candidates = {typed};
  auto add = [&](const std::string& path) {
    if (std::find(candidates.begin(), candidates.end(), path) ==
        candidates.end()) {
      candidates.push_back(path);
    }
  };
  std::string bytes;
  if (!kivmsg::utf8ToLatin1(typed, bytes)) {
    return candidates;
  }
  add(bytes);
  std::string decoded;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\\' && i + 3 < bytes.size() && bytes[i + 1] == 'x' &&
        kivmsg::hexDigitValue(bytes[i + 2]) >= 0 &&
        kivmsg::hexDigitValue(bytes[i + 3]) >= 0) {
      decoded += static_cast<char>(kivmsg::hexDigitValue(bytes[i + 2]) * 16 +
                                   kivmsg::hexDigitValue(bytes[i + 3]));
      i += 3;
    } else {
      decoded += bytes[i];
    }
  }
  add(decoded);
  std::string dropped;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const auto c = static_cast<unsigned char>(decoded[i]);
    const bool nameStart = i == 0 || decoded[i - 1] == '/';
    if (!(nameStart && c >= 1 && c <= 31)) {
      dropped += decoded[i];
    }
  }
  add(dropped);
  return candidates;
}

}  // namespace kivcli
