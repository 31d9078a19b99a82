// The "streams" listing of a compound file, as the corpus's expected
// results record it: every entry that the container's queries show, depth
// first from "/", with each stream's size, the bytes one read of that size
// delivers, and their SHA-256.

#ifndef KIVMSG_TESTING_CONTAINER_LISTING_H_
#define KIVMSG_TESTING_CONTAINER_LISTING_H_

#include <cstdint>
#include <string>
#include <vector>

#include "container/ssfunctions.h"

namespace kivtest {

struct ListingRow {
  enum Kind { Dir, Stream, None };
  std::string path;  // storages end in "/"
  Kind kind = None;
  std::uint32_t size = 0;           // Stream::size()
  std::uint32_t delivered = 0;      // what a read of size() bytes returned
  std::string sha256;               // of the delivered bytes
  std::vector<unsigned char> data;  // the delivered bytes, when kept

  bool operator==(const ListingRow& o) const {
    return path == o.path && kind == o.kind && size == o.size &&
           delivered == o.delivered && sha256 == o.sha256;
  }
};

// Walks `storage` from "/" (SSFUNCTIONS::walkStorages: each storage entered
// once). With `keepData` each stream row also holds its bytes.
std::vector<ListingRow> containerListing(SSFUNCTIONS::Storage& storage,
                                         bool keepData = false);

// One row per line: "path dir", "path size delivered sha", "path none".
std::string describe(const std::vector<ListingRow>& rows);

}  // namespace kivtest

#endif  // KIVMSG_TESTING_CONTAINER_LISTING_H_
