// The container as the tool lists it: every storage and stream from the
// root, depth first, each stream with its size, what a read of that size
// delivers and the SHA-256 of those bytes.

#ifndef KIVMSG_CLI_LISTING_H_
#define KIVMSG_CLI_LISTING_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "container/limits.h"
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

// Stream bytes that one pass over a file may read: a few times the file
// (kivlimits::maxPassReadBytes).
class ReadBudget {
 public:
  explicit ReadBudget(const SSFUNCTIONS::Storage& storage)
      : left(kivlimits::maxPassReadBytes(storage.fileSize())) {}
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

// Takes each row as it is made; false stops the listing (a write failed):
// no further stream is read.
using RowSink = std::function<bool(const ListRow& row)>;

// Hands `sink` the rows one at a time, never holding the listing: a
// directory of 200,000 entries makes rows of tens of MiB, more again as
// JSON. A stream whose bytes the budget did not allow has an empty sha256
// (null in the JSON listing); its size and delivered count are still
// given. Returns false when the listing stopped early at the walk's bound
// (SSFUNCTIONS::walkStorages).
bool listStorage(SSFUNCTIONS::Storage& storage, const RowSink& sink);

// A row of the JSON listing, an array in the listing's array: ["/path/",
// "dir"], ["/path", size, delivered, "sha256"] (null when not read),
// ["/path", "none"]. Paths are 8-bit names, one character U+0000 to U+00FF
// per byte.
nlohmann::json listingRowJson(const ListRow& row);

// A row's line for people: size (or <dir>, <none>) and the stored path,
// with control characters escaped (\xNN), and its line end.
std::string listingLine(const ListRow& row);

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
