// The container as the tool lists it: every storage and stream from the
// root, depth first, each stream with its size, what a read of that size
// delivers and the SHA-256 of those bytes.

#ifndef KIVMSG_CLI_LISTING_H_
#define KIVMSG_CLI_LISTING_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/output.h"
#include "container/ssfunctions.h"

namespace kivcli {

struct ListRow {
  enum Kind { Storage, Stream, Nothing };
  Kind kind = Nothing;
  // Full path as the container spells it: 8-bit names, a storage's with a
  // final "/".
  std::string path;
  // The same path with the names as the directory stores them, where they
  // differ: the container drops a name's leading control character
  // ("\x05SummaryInformation"), a person listing the file wants to see it.
  // Empty when no name on the path lost one.
  std::string storedPath;
  std::uint32_t size = 0;
  std::uint32_t delivered = 0;
  std::string sha256;
  // Set on a storage that was listed but not entered: it leads back to one
  // already on its path, or lies deeper than we follow.
  bool notEntered = false;
};

// Storages nested deeper than this are listed but not entered: a hostile
// directory can nest storages thousands deep, and each level's path holds
// all the levels above it.
constexpr std::uint32_t kMaxListDepth = 256;

// One entry met by walkEntries.
struct EntryVisit {
  std::string fullPath;  // the storage's path and the name, no final "/"
  const std::string& name;
  std::uint32_t index;  // of the entry in the directory
  std::uint32_t depth;  // 1 for a child of the root
  bool storage;         // isDirectory(fullPath)
  // For a storage that will not be entered: it leads back to one on its
  // own path, or lies kMaxListDepth deep.
  bool notEntered;
};

// Every entry under the root, depth first in the directory's child order,
// a storage's children right after it. For a storage, the visitor answers
// whether to enter it (ignored when notEntered is set). False when the walk
// stopped early: the paths of the entries met passed four times the file's
// size (a damaged directory nesting thousands of storages deep).
bool walkEntries(SSFUNCTIONS::Storage& storage,
                 const std::function<bool(const EntryVisit&)>& visitor);

// Stream bytes that one pass over a file may read: a few times the file.
// A sound file's streams hold distinct blocks and never come near it; a
// damaged one whose entries all share one long chain would otherwise read
// the chain once per entry.
class ReadBudget {
 public:
  explicit ReadBudget(const SSFUNCTIONS::Storage& storage)
      : left(4 * std::uint64_t(storage.fileSize()) +
             (std::uint64_t(64) << 20)) {}
  // Whether `bytes` more may be read; if so they are counted.
  bool take(std::uint64_t bytes) {
    if (bytes > left) {
      return false;
    }
    left -= bytes;
    return true;
  }

 private:
  std::uint64_t left;
};

// A stream whose bytes the budget did not allow has an empty sha256 (null
// in the JSON listing); its size and delivered count are still given.
// `cut`, when given, tells whether the listing stopped early (walkEntries).
std::vector<ListRow> listStorage(SSFUNCTIONS::Storage& storage,
                                 bool* cut = nullptr);

// The listing as a JSON array of rows: ["/path/", "dir"],
// ["/path", size, delivered, "sha256"] (null when not read), ["/path", "none"].
// Paths are 8-bit names, one character U+0000 to U+00FF per byte.
nlohmann::json listingJson(const std::vector<ListRow>& rows);

// One line per row for people: size (or <dir>, <none>) and the stored
// path, with control characters escaped (\xNN).
void printListing(const std::vector<ListRow>& rows, Output& out);

// The paths the container may know a path by, as a user types it: as
// typed; as the 8-bit names that UTF-8 stands for (a typed "é" is the byte
// E9); with the text listing's \xNN escapes decoded; and with each name's
// leading control character dropped, as the container drops it. In that
// order, each path once.
std::vector<std::string> typedPathCandidates(const std::string& typed);

// Reads the stream at `path` as one read of its size() would, in pieces,
// handing each piece to `sink`. Returns the bytes delivered.
template <typename Sink>
std::uint32_t readStream(SSFUNCTIONS::Stream& stream, Sink&& sink) {
  constexpr std::uint32_t kPiece = 1u << 20;
  // Reads from successive positions deliver what one read of size() bytes
  // from 0 would, since both stop at the size and at the end of the chain.
  const std::uint32_t size = stream.size();
  std::vector<unsigned char> piece(std::min(size, kPiece));
  std::uint32_t delivered = 0;
  while (delivered < size) {
    const std::uint32_t want = std::min(size - delivered, kPiece);
    const std::uint32_t got = stream.read(piece.data(), want);
    if (got > 0) {
      sink(piece.data(), got);
    }
    delivered += got;
    if (got < want) {
      break;
    }
  }
  return delivered;
}

}  // namespace kivcli

#endif  // KIVMSG_CLI_LISTING_H_
