// How a property's value is laid out by its type: the width of a
// fixed-length value, which types live in the property stream's entry and
// which in streams of their own, and how the bytes of each become a value.

#ifndef KIVMSG_MESSAGE_PROPERTY_TYPES_H_
#define KIVMSG_MESSAGE_PROPERTY_TYPES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "kivmsg/property.h"
#include "message/textcodec.h"

namespace kivmsg {

// Bytes per value of a fixed-length type, single or as the element of a
// multi-valued one (Guid counts: its multi-valued form is one stream of
// 16-byte values); 0 for the other types.
std::uint32_t fixedWidth(std::uint16_t singleType);
// Fixed-length single types keep their value inside the property stream's
// entry; everything else is in a stream of its own.
bool isInlineType(std::uint16_t type);
// Bytes per entry of the length stream of a multi-valued String, String8 or
// Binary; 0 for every other type.
std::uint32_t lengthEntryWidth(std::uint16_t type);

// Sets the value of `property` (a single type of fixedWidth() bytes) from
// those bytes at `p`.
void decodeFixed(Property& property, const unsigned char* p);

// Turns the bytes of a String or String8 value into UTF-8, a String8 one
// through the object's code page (its text body and HTML body through the
// body's page where that differs), without the terminator some writers
// store. A plain value: a load decodes a text per stream, thousands of them.
struct TextDecoder {
  CodePageUse* page = nullptr;      // not owned; none keeps the bytes as read
  CodePageUse* bodyPage = nullptr;  // not owned; none: `page`
  std::string decode(std::uint16_t id, std::uint16_t type,
                     std::string_view bytes) const;
};

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_PROPERTY_TYPES_H_
