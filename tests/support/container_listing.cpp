#include "tests/support/container_listing.h"

#include <algorithm>
#include <sstream>

#include "common/sha256.h"

namespace kivtest {

namespace {

void walk(SSFUNCTIONS::Storage& storage, const std::string& path,
          std::vector<std::uint32_t>& onPath, bool keepData,
          std::vector<ListingRow>& rows) {
  for (const std::string& name : storage.entries(path)) {
    const std::string full = (path == "/" ? "/" : path + "/") + name;
    ListingRow row;
    if (storage.isDirectory(full)) {
      row.kind = ListingRow::Dir;
      row.path = full + "/";
      rows.push_back(row);
      const std::uint32_t index = storage.entryIndex(full);
      if (std::find(onPath.begin(), onPath.end(), index) == onPath.end()) {
        onPath.push_back(index);
        walk(storage, full, onPath, keepData, rows);
        onPath.pop_back();
      }
      continue;
    }
    row.path = full;
    SSFUNCTIONS::Stream stream(&storage, full);
    if (stream.fail()) {
      rows.push_back(row);
      continue;
    }
    row.kind = ListingRow::Stream;
    row.size = stream.size();
    // Sized by what the chain can deliver, not by the claimed size.
    std::vector<unsigned char> bytes(stream.deliverable(row.size));
    row.delivered = stream.read(bytes.data(), row.size);
    bytes.resize(row.delivered);
    row.sha256 = kivcommon::sha256Hex(bytes.data(), bytes.size());
    if (keepData)
      row.data = std::move(bytes);
    rows.push_back(std::move(row));
  }
}

}  // namespace

std::vector<ListingRow> containerListing(SSFUNCTIONS::Storage& storage,
                                         bool keepData) {
  std::vector<ListingRow> rows;
  std::vector<std::uint32_t> onPath{storage.entryIndex("/")};
  walk(storage, "/", onPath, keepData, rows);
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
