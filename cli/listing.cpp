#include "cli/listing.h"

#include <algorithm>
#include <cstdio>

#include "cli/terminal.h"
#include "cli/textcodec.h"
#include "common/sha256.h"
#include "container/storage_walk.h"

namespace kivcli {
std::vector<ListRow> listStorage(SSFUNCTIONS::Storage& storage, bool* cut) {
  std::vector<ListRow> rows;
  ReadBudget budget(storage);
  const bool complete = SSFUNCTIONS::walkStorages(
      storage, [&](const SSFUNCTIONS::WalkEntry& entry) {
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
        row.delivered =
            readStream(stream, [&](const unsigned char* p, std::uint32_t n) {
              digest.update(p, n);
            });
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
    const std::string path = latin1ToUtf8(row.path);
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
    out << size << "  " << printable(latin1ToUtf8(row.path), false);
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
