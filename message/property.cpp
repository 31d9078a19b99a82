// The public property records' helpers: GUIDs as text, lookups in property
// lists and the named-property map, canonical names from the generated
// table, and times in ISO 8601.

#include "kivmsg/property.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "message/ascii.h"

namespace kivmsg {
namespace {

struct TagNameRow {
  std::uint16_t id;
  std::uint16_t type;
  const char* name;
};
struct PropertySetRow {
  const char* guid;
  const char* name;
};
struct NamedNameRow {
  int set;  // index into kPropertySetRows
  bool isString;
  std::uint32_t lid;
  const char* string;
  std::uint16_t type;
  const char* name;
};

#include "message/names/property_names.inc"

Guid guidOf(const char* text) {
  Guid g;
  // The table's texts are all of the form parseGuid reads.
  static_cast<void>(parseGuid(text, g));
  return g;
}

// The table's sets as GUIDs, parsed once.
const std::vector<Guid>& setGuids() {
  static const std::vector<Guid> guids = [] {
    std::vector<Guid> parsed;
    for (const PropertySetRow& row : kPropertySetRows) {
      parsed.push_back(guidOf(row.guid));
    }
    return parsed;
  }();
  return guids;
}

int setIndex(const Guid& set) {
  const std::vector<Guid>& guids = setGuids();
  for (std::size_t i = 0; i < guids.size(); ++i) {
    if (guids[i] == set) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// String and String8, and single and multi-valued forms, are one type for
// naming.
std::uint16_t nameType(std::uint16_t type) {
  return type == kTypeString8 || type == (kTypeString8 | kTypeMultiple)
             ? static_cast<std::uint16_t>(type + 1)
             : type;
}
bool sameForNaming(std::uint16_t stored, std::uint16_t listed) {
  const std::uint16_t a = nameType(stored);
  const std::uint16_t b = nameType(listed);
  return a == b || (a & ~kTypeMultiple) == b || a == (b & ~kTypeMultiple);
}

// Days since 1970-01-01 to a civil date, for any day count.
void civilFromDays(std::int64_t z, std::int64_t& year, unsigned& month,
                   unsigned& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::uint64_t doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe =
      (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kSecondsPerDay = 86400;
// From 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;
// From 1899-12-30 to 1970-01-01.
constexpr std::int64_t kDaysFrom1899To1970 = 25569;

}  // namespace

bool operator==(const Guid& a, const Guid& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}
bool operator!=(const Guid& a, const Guid& b) {
  return !(a == b);
}
bool operator<(const Guid& a, const Guid& b) {
  return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

std::string guidText(const Guid& g) {
  const unsigned char* b = g.bytes;
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-"
                "%02x%02x%02x%02x%02x%02x",
                b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9],
                b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

bool parseGuid(const std::string& text, Guid& out) {
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' ||
      text[18] != '-' || text[23] != '-') {
    return false;
  }
  // Byte positions in storage order of each pair of digits in the text.
  static const int kOrder[16] = {3, 2, 1,  0,  5,  4,  7,  6,
                                 8, 9, 10, 11, 12, 13, 14, 15};
  Guid g;
  std::size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (text[at] == '-') {
      ++at;
    }
    const int high = hexDigitValue(text[at]);
    const int low = hexDigitValue(text[at + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    g.bytes[kOrder[i]] = static_cast<unsigned char>(high << 4 | low);
    at += 2;
  }
  out = g;
  return true;
}

const Guid kPsPublicStrings = guidOf("00020329-0000-0000-c000-000000000046");
const Guid kPsInternetHeaders = guidOf("00020386-0000-0000-c000-000000000046");
const Guid kPsetidAppointment = guidOf("00062002-0000-0000-c000-000000000046");
const Guid kPsetidTask = guidOf("00062003-0000-0000-c000-000000000046");
const Guid kPsetidAddress = guidOf("00062004-0000-0000-c000-000000000046");
const Guid kPsetidCommon = guidOf("00062008-0000-0000-c000-000000000046");
const Guid kPsetidLog = guidOf("0006200a-0000-0000-c000-000000000046");
const Guid kPsetidNote = guidOf("0006200e-0000-0000-c000-000000000046");
const Guid kPsetidMeeting = guidOf("6ed8da90-450b-101b-98da-00aa003f1305");

const Property* PropertyList::find(std::uint16_t id) const {
  auto at = std::lower_bound(
      items.begin(), items.end(), id,
      [](const Property& p, std::uint16_t key) { return p.id < key; });
  const Property* first = nullptr;
  for (; at != items.end() && at->id == id; ++at) {
    if (at->type == kTypeString) {
      return &*at;
    }
    if (first == nullptr) {
      first = &*at;
    }
  }
  return first;
}

const Property* PropertyList::find(std::uint16_t id, std::uint16_t type) const {
  const std::uint32_t tag = std::uint32_t(id) << 16 | type;
  auto at = std::lower_bound(
      items.begin(), items.end(), tag,
      [](const Property& p, std::uint32_t key) { return p.tag() < key; });
  return at != items.end() && at->tag() == tag ? &*at : nullptr;
}

const PropertyName* NameMap::nameOf(std::uint16_t id) const {
  auto at = std::lower_bound(
      entries.begin(), entries.end(), id,
      [](const Entry& e, std::uint16_t key) { return e.id < key; });
  return at != entries.end() && at->id == id ? &at->name : nullptr;
}

std::uint16_t NameMap::idOf(const Guid& set, std::uint32_t lid) const {
  for (const Entry& e : entries) {
    if (!e.name.isString && e.name.lid == lid && e.name.set == set) {
      return e.id;
    }
  }
  return 0;
}

std::uint16_t NameMap::idOf(const Guid& set, const std::string& string) const {
  for (const Entry& e : entries) {
    if (e.name.isString && e.name.string == string && e.name.set == set) {
      return e.id;
    }
  }
  return 0;
}

const char* canonicalName(std::uint16_t id, std::uint16_t type) {
  const TagNameRow* begin = kTagNameRows;
  const TagNameRow* end =
      kTagNameRows + sizeof kTagNameRows / sizeof kTagNameRows[0];
  const TagNameRow* at = std::lower_bound(
      begin, end, id,
      [](const TagNameRow& row, std::uint16_t key) { return row.id < key; });
  const char* first = nullptr;
  for (; at != end && at->id == id; ++at) {
    if (at->type != 0 && sameForNaming(type, at->type)) {
      return at->name;
    }
    if (first == nullptr) {
      first = at->name;
    }
  }
  return first;
}

const char* canonicalName(const PropertyName& name) {
  const int set = setIndex(name.set);
  if (set < 0) {
    return nullptr;
  }
  for (const NamedNameRow& row : kNamedNameRows) {
    if (row.set == set && row.isString == name.isString &&
        (name.isString ? name.string == row.string : name.lid == row.lid)) {
      return row.name;
    }
  }
  return nullptr;
}

const char* propertySetName(const Guid& set) {
  const int i = setIndex(set);
  return i < 0 ? nullptr : kPropertySetRows[i].name;
}

const char* typeName(std::uint16_t type) {
  const bool multiple = (type & kTypeMultiple) != 0;
  const char* single = nullptr;
  switch (type & ~kTypeMultiple) {
    // clang-format off
    case kTypeInteger16:    single = "Integer16"; break;
    case kTypeInteger32:    single = "Integer32"; break;
    case kTypeFloating32:   single = "Floating32"; break;
    case kTypeFloating64:   single = "Floating64"; break;
    case kTypeCurrency:     single = "Currency"; break;
    case kTypeFloatingTime: single = "FloatingTime"; break;
    case kTypeErrorCode:    single = "ErrorCode"; break;
    case kTypeBoolean:      single = "Boolean"; break;
    case kTypeObject:       single = "Object"; break;
    case kTypeInteger64:    single = "Integer64"; break;
    case kTypeString8:      single = "String8"; break;
    case kTypeString:       single = "String"; break;
    case kTypeTime:         single = "Time"; break;
    case kTypeGuid:         single = "Guid"; break;
    case kTypeBinary:       single = "Binary"; break;
    default:                return nullptr;
      // clang-format on
  }
  if (!multiple) {
    return single;
  }
  // clang-format off
  static const std::pair<std::uint16_t, const char*> kMultiple[] = {
      {kTypeInteger16, "MultipleInteger16"}, {kTypeInteger32, "MultipleInteger32"},
      {kTypeFloating32, "MultipleFloating32"}, {kTypeFloating64, "MultipleFloating64"},
      {kTypeCurrency, "MultipleCurrency"}, {kTypeFloatingTime, "MultipleFloatingTime"},
      {kTypeInteger64, "MultipleInteger64"}, {kTypeString8, "MultipleString8"},
      {kTypeString, "MultipleString"}, {kTypeTime, "MultipleTime"},
      {kTypeGuid, "MultipleGuid"}, {kTypeBinary, "MultipleBinary"}};
  // clang-format on
  for (const auto& m : kMultiple) {
    if (m.first == (type & ~kTypeMultiple)) {
      return m.second;
    }
  }
  return nullptr;
}

namespace {

// `value` in exactly `width` decimal digits, zeros in front; it must fit.
std::size_t appendDigits(char* to, unsigned value, std::size_t width) {
  for (std::size_t k = width; k > 0; --k) {
    to[k - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return width;
}

}  // namespace

std::string formatTime(std::int64_t ticks) {
  // Floor division, so that times before 1601 fall on the right day.
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t fraction = ticks % kTicksPerSecond;
  if (fraction < 0) {
    fraction += kTicksPerSecond;
    --seconds;
  }
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t secondOfDay = seconds % kSecondsPerDay;
  if (secondOfDay < 0) {
    secondOfDay += kSecondsPerDay;
    --days;
  }
  std::int64_t year;
  unsigned month;
  unsigned day;
  civilFromDays(days - kDaysFrom1601To1970, year, month, day);
  char text[64];
  std::size_t n = 0;
  if (year >= 0 && year <= 9999) {
    // Digit by digit: a message has a few dozen times, and formatting
    // them through printf cost more than all else its dates need.
    n = appendDigits(text, static_cast<unsigned>(year), 4);
  } else {
    n = static_cast<std::size_t>(std::snprintf(text, sizeof text, "%04lld",
                                               static_cast<long long>(year)));
  }
  text[n++] = '-';
  n += appendDigits(text + n, month, 2);
  text[n++] = '-';
  n += appendDigits(text + n, day, 2);
  text[n++] = 'T';
  n += appendDigits(text + n, static_cast<unsigned>(secondOfDay / 3600), 2);
  text[n++] = ':';
  n += appendDigits(text + n, static_cast<unsigned>(secondOfDay / 60 % 60), 2);
  text[n++] = ':';
  n += appendDigits(text + n, static_cast<unsigned>(secondOfDay % 60), 2);
  if (fraction != 0) {
    text[n++] = '.';
    n += appendDigits(text + n, static_cast<unsigned>(fraction), 7);
  }
  text[n++] = 'Z';
  return std::string(text, n);
}

std::string formatFloatingTime(double days) {
  // Past about ten thousand years either way a day count is no date.
  if (!std::isfinite(days) || std::fabs(days) > 3.65e6) {
    return std::string();
  }
  const double sinceEpoch =
      days - double(kDaysFrom1899To1970) + double(kDaysFrom1601To1970);
  const double ticks =
      std::round(sinceEpoch * double(kSecondsPerDay * kTicksPerSecond));
  return formatTime(static_cast<std::int64_t>(ticks));
}

}  // namespace kivmsg
