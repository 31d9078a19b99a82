#include "testing/container_listing.h"

#include <sstream>

#include "common/sha256.h"
#include "container/storage_walk.h"

namespace kivtest {

std::vector<ListingRow> containerListing(SSFUNCTIONS::Storage& storage,
                                         bool keepData) {
  std::vector<ListingRow> rows;
  SSFUNCTIONS::walkStorages(storage, [&](const SSFUNCTIONS::WalkEntry& entry) {
    ListingRow row;
    if (entry.storage) {
      row.kind = ListingRow::Dir;
      row.path = entry.fullPath + "/";
      rows.push_back(std::move(row));
      return true;
    }
    row.path = entry.fullPath;
    SSFUNCTIONS::Stream stream(&storage, entry.fullPath);
    if (stream.fail()) {
      rows.push_back(std::move(row));
      return false;
    }
    row.kind = ListingRow::Stream;
    row.size = stream.size();
    // Sized by what the chain can deliver, not by the claimed size.
    std::vector<unsigned char> bytes(stream.deliverable(row.size));
    row.delivered = stream.read(bytes.data(), row.size);
    bytes.resize(row.delivered);
    row.sha256 = kivcommon::sha256Hex(bytes.data(), bytes.size());
    if (keepData) {
      row.data = std::move(bytes);
    }
    rows.push_back(std::move(row));
    return false;
  });
  return rows;
}

std::string describe(const std::vector<ListingRow>& rows) {
  std::ostringstream out;
  for (const ListingRow& r : rows) {
    out << r.path;
    switch (r.kind) {
      case ListingRow::Dir:
        out << " dir";
        break;
      case ListingRow::Stream:
        out << " " << r.size << " " << r.delivered << " " << r.sha256;
        break;
      case ListingRow::None:
        out << " none";
        break;
    }
    out << "\n";
  }
  return out.str();
}

}  // namespace kivtest
