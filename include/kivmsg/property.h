// The properties of a message file as the library hands them out: one record
// per property of a message, recipient or attachment, with its id, its type
// as stored and its value decoded; the named-property map that gives ids from
// 0x8000 up their meaning; and the canonical names of both kinds.

#ifndef KIVMSG_INCLUDE_KIVMSG_PROPERTY_H_
#define KIVMSG_INCLUDE_KIVMSG_PROPERTY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kivmsg/export.h"

namespace kivmsg {

using Bytes = std::vector<unsigned char>;

// Property types as files store them (the low half of a property tag). The
// multi-valued form of a type is the type with kTypeMultiple set.
// clang-format off
constexpr std::uint16_t kTypeInteger16    = 0x0002;
constexpr std::uint16_t kTypeInteger32    = 0x0003;
constexpr std::uint16_t kTypeFloating32   = 0x0004;
constexpr std::uint16_t kTypeFloating64   = 0x0005;
constexpr std::uint16_t kTypeCurrency     = 0x0006;
constexpr std::uint16_t kTypeFloatingTime = 0x0007;
constexpr std::uint16_t kTypeErrorCode    = 0x000A;
constexpr std::uint16_t kTypeBoolean      = 0x000B;
constexpr std::uint16_t kTypeObject       = 0x000D;
constexpr std::uint16_t kTypeInteger64    = 0x0014;
constexpr std::uint16_t kTypeString8      = 0x001E;
constexpr std::uint16_t kTypeString       = 0x001F;
constexpr std::uint16_t kTypeTime         = 0x0040;
constexpr std::uint16_t kTypeGuid         = 0x0048;
constexpr std::uint16_t kTypeBinary       = 0x0102;
constexpr std::uint16_t kTypeMultiple     = 0x1000;
// clang-format on

// Ids from here up are named properties: their meaning is in the map.
constexpr std::uint16_t kFirstNamedId = 0x8000;

// A GUID in the byte order files store it (the first three fields
// little-endian).
struct Guid {
  unsigned char bytes[16] = {};
};
KIVMSG_API bool operator==(const Guid& a, const Guid& b);
KIVMSG_API bool operator!=(const Guid& a, const Guid& b);
KIVMSG_API bool operator<(const Guid& a, const Guid& b);
// Lowercase, without braces: "00020329-0000-0000-c000-000000000046".
KIVMSG_API std::string guidText(const Guid& guid);
// The inverse; false (and `out` untouched) for anything but that form, in
// either case.
[[nodiscard]] KIVMSG_API bool parseGuid(const std::string& text, Guid& out);

// The property sets that the library's own fields use.
KIVMSG_API extern const Guid kPsPublicStrings;
KIVMSG_API extern const Guid kPsInternetHeaders;
KIVMSG_API extern const Guid kPsetidAppointment;
KIVMSG_API extern const Guid kPsetidTask;
KIVMSG_API extern const Guid kPsetidAddress;
KIVMSG_API extern const Guid kPsetidCommon;
KIVMSG_API extern const Guid kPsetidLog;
KIVMSG_API extern const Guid kPsetidNote;
KIVMSG_API extern const Guid kPsetidMeeting;

// One property and its value. Which value field holds the value follows from
// the type alone:
//   Integer16, Integer32, Integer64, ErrorCode  integer (signed; an ErrorCode
//                                               as its unsigned 32 bits)
//   Boolean                                     integer, 0 or 1
//   Currency                                    integer, the stored count of
//                                               1/10000 units
//   Time                                        integer, 100 ns ticks since
//                                               1601-01-01 UTC
//   Floating32, Floating64                      real
//   FloatingTime                                real, days since 1899-12-30
//   String, String8                             text, UTF-8, trailing zero
//                                               characters dropped
//   Binary, Guid (16 bytes), Object as a        bytes, as stored
//   stream, and types the library does not
//   know
//   multi-valued types                          values: one Property per
//                                               value, of the single type
// An Object that is a storage (an embedded message, an OLE object) has no
// value here: the attachment holds it.
struct Property {
  std::uint16_t id = 0;
  std::uint16_t type = 0;  // as stored, kTypeMultiple included
  // The flags of its entry in the property stream (readable, writable,
  // mandatory); 0 when it has no entry.
  std::uint32_t flags = 0;
  bool hasEntry = false;   // the property stream has an entry for it
  bool hasStream = false;  // its value came from a stream of its own
  // What the entry says of the value's size, for variable-length types; a
  // claim, never used to size anything.
  std::uint32_t declaredSize = 0;

  std::int64_t integer = 0;
  double real = 0;
  std::string text;
  Bytes bytes;
  std::vector<Property> values;

  bool isMultiple() const { return (type & kTypeMultiple) != 0; }
  std::uint32_t tag() const { return std::uint32_t(id) << 16 | type; }
};

// The properties of one object, sorted by id, then type. An id may appear
// with two types (a subject stored both as String and as String8).
struct KIVMSG_API PropertyList {
  std::vector<Property> items;

  // The property with this id: the one of type String where there are
  // several, else the first. Null when there is none.
  const Property* find(std::uint16_t id) const;
  const Property* find(std::uint16_t id, std::uint16_t type) const;
};

// What a named property's id stands for: a property set and either a
// number (LID) or a string.
struct PropertyName {
  Guid set;
  bool isString = false;
  std::uint32_t lid = 0;
  std::string string;  // UTF-8
};

// The named-property map of a file, one for the message and everything in
// it: id (0x8000 + index) to name and back.
struct KIVMSG_API NameMap {
  struct Entry {
    std::uint16_t id = 0;
    PropertyName name;
  };
  std::vector<Entry> entries;  // sorted by id, each id once

  // Null when the map has no entry for `id`.
  const PropertyName* nameOf(std::uint16_t id) const;
  // 0 when the map names no property so.
  std::uint16_t idOf(const Guid& set, std::uint32_t lid) const;
  std::uint16_t idOf(const Guid& set, const std::string& string) const;
};

// Canonical names from the public list of property names: "PidTagSubject"
// for id 0037. Several names can share an id (3701 is PidTagAttachDataBinary
// stored as Binary and PidTagAttachDataObject as Object): the one listed for
// the stored type wins, String and String8 and the multi-valued bit counting
// as the same type; else the id's first. Null when the list has none.
KIVMSG_API const char* canonicalName(std::uint16_t id, std::uint16_t type);
KIVMSG_API const char* canonicalName(const PropertyName& name);
// The set's name ("PS_PUBLIC_STRINGS"), or null.
KIVMSG_API const char* propertySetName(const Guid& set);

// The type's name without its prefix ("String", "MultipleInteger32"), or
// null for a type the library does not know.
KIVMSG_API const char* typeName(std::uint16_t type);

// ISO 8601 in UTC, "YYYY-MM-DDTHH:MM:SS" with ".fffffff" where the ticks
// hold a fraction of a second, then "Z". Years outside 1601 to 9999 are
// written as they fall, with a sign where negative.
KIVMSG_API std::string formatTime(std::int64_t ticks);
KIVMSG_API std::string formatFloatingTime(double days);

}  // namespace kivmsg

#endif  // KIVMSG_INCLUDE_KIVMSG_PROPERTY_H_
