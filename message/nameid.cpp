// Entry stream: 8 bytes per named property. The first 4 are the LID, or for
// a string name the offset of its record in the string stream; the next 4
// hold the property index (id - 0x8000) in the high 16 bits, the GUID index
// in bits 1 to 15 and the kind (1 for a string name) in bit 0. A string
// record is a 4-byte length in bytes, then the name in UTF-16LE.

#include "message/nameid.h"

#include <algorithm>
#include <string_view>

#include "message/tags.h"
#include "message/textcodec.h"

namespace kivmsg {
namespace {

using SSFUNCTIONS::readU32;

constexpr std::uint32_t kGuidSize = 16;
constexpr std::uint32_t kEntrySize = 8;

Guid makePsMapi() {
  Guid g;
  static_cast<void>(parseGuid("00020328-0000-0000-c000-000000000046", g));
  return g;
}

}  // namespace

const Guid kPsMapi = makePsMapi();

NameMap decodeNameMap(const Bytes& guids, const Bytes& entries,
                      const Bytes& strings, std::vector<Warning>& warningList) {
  Warnings warnings(warningList);
  NameMap map;
  const std::size_t guidCount = guids.size() / kGuidSize;
  const std::size_t count = entries.size() / kEntrySize;
  if (entries.size() % kEntrySize != 0) {
    warnings.add(WarningKind::NamedMapDamaged,
                 "the named-property entry stream ends inside an entry");
  }
  map.entries.reserve(count);
  std::uint32_t pastEnd = 0;
  // count whole entries: every read below is in bounds.
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned char* p = entries.data() + i * kEntrySize;
    const std::uint32_t first = readU32(p);
    const std::uint32_t info = readU32(p + 4);
    const std::uint32_t propertyIndex = info >> 16;
    const std::uint32_t guidIndex = (info >> 1) & 0x7FFF;
    NameMap::Entry entry;
    if (propertyIndex >= 0x8000) {
      ++pastEnd;
      continue;
    }
    entry.id = static_cast<std::uint16_t>(kFirstNamedId + propertyIndex);
    if (guidIndex == 1) {
      entry.name.set = kPsMapi;
    } else if (guidIndex == 2) {
      entry.name.set = kPsPublicStrings;
    } else if (guidIndex >= 3 && guidIndex - 3 < guidCount) {
      std::copy_n(guids.data() + (guidIndex - 3) * kGuidSize, kGuidSize,
                  entry.name.set.bytes);
    } else {
      ++pastEnd;
      continue;
    }
    if ((info & 1) != 0) {
      entry.name.isString = true;
      // Widened: an offset near 4 GiB must not wrap around and pass.
      if (std::uint64_t(first) + 4 > strings.size() ||
          std::uint64_t(first) + 4 + readU32(strings.data() + first) >
              strings.size()) {
        ++pastEnd;
        continue;
      }
      const std::uint32_t length = readU32(strings.data() + first);
      entry.name.string = utf16leToUtf8(std::string_view(
          reinterpret_cast<const char*>(strings.data()) + first + 4, length));
      dropTrailingZeros(entry.name.string);
    } else {
      entry.name.lid = first;
    }
    map.entries.push_back(std::move(entry));
  }
  if (pastEnd > 0) {
    warnings.add(WarningKind::NamedMapDamaged,
                 std::to_string(pastEnd) +
                     " named-property entries point past the map's streams: "
                     "left out");
  }
  std::stable_sort(map.entries.begin(), map.entries.end(),
                   [](const NameMap::Entry& a, const NameMap::Entry& b) {
                     return a.id < b.id;
                   });
  std::size_t kept = 0;
  std::uint32_t twice = 0;
  for (std::size_t i = 0; i < map.entries.size(); ++i) {
    if (kept > 0 && map.entries[kept - 1].id == map.entries[i].id) {
      ++twice;
      continue;
    }
    if (kept != i) {
      map.entries[kept] = std::move(map.entries[i]);
    }
    ++kept;
  }
  map.entries.resize(kept);
  if (twice > 0) {
    warnings.add(WarningKind::NamedMapDamaged,
                 std::to_string(twice) +
                     " named-property entries repeat an id: the first is kept");
  }
  return map;
}

NameMap readNameMap(LoadBounds& bounds, std::uint32_t index,
                    std::vector<Warning>& warningList) {
  Bytes guids;
  Bytes entries;
  Bytes strings;
  {
    Warnings warnings(warningList);
    for (std::uint32_t child : listChildren(bounds, index, warnings)) {
      const SSFUNCTIONS::DirEntry* e = bounds.storage->entryAt(child);
      if (e == nullptr || !e->valid || e->dir) {
        continue;
      }
      Bytes* target = e->name == kNameIdGuidStream     ? &guids
                      : e->name == kNameIdEntryStream  ? &entries
                      : e->name == kNameIdStringStream ? &strings
                                                       : nullptr;
      if (target != nullptr) {
        readStream(bounds, child, *target, warnings);
      }
    }
  }
  return decodeNameMap(guids, entries, strings, warningList);
}

}  // namespace kivmsg
