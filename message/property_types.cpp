/*
 * Sorts property types by the width of their stored value and turns raw bytes into a Property's
 * number or into text. isInlineType() is derived from fixedWidth(), so a type added to that switch
 * counts as inline unless it is excluded by name, and decodeFixed() needs a case for it too.
 * Nothing here checks lengths: the caller brings at least fixedWidth() bytes.
 */
#include "message/property_types.h"

#include <cstring>

#include "container/ssfunctions.h"
#include "message/tags.h"

namespace kivmsg {
namespace {

using SSFUNCTIONS::readU16;
using SSFUNCTIONS::readU32;

// Low half first. The cast comes before the shift because shifting a 32-bit value by 32 is
// undefined.
std::uint64_t readU64(const unsigned char* p) {
  return std::uint64_t(readU32(p)) | std::uint64_t(readU32(p + 4)) << 32;
}

}  // namespace

std::uint32_t fixedWidth(std::uint16_t type) {
  switch (type) {
    case kTypeInteger16:
    case kTypeBoolean:
      return 2;
    case kTypeInteger32:
    case kTypeFloating32:
    case kTypeErrorCode:
      return 4;
    case kTypeFloating64:
    case kTypeCurrency:
    case kTypeFloatingTime:
    case kTypeInteger64:
    case kTypeTime:
      return 8;
    case kTypeGuid:
      return 16;
    default:
      return 0;
  }
}

bool isInlineType(std::uint16_t type) {
  return type != kTypeGuid && fixedWidth(type) != 0;
}

std::uint32_t lengthEntryWidth(std::uint16_t type) {
  switch (type) {
    case kTypeMultiple | kTypeString:
    case kTypeMultiple | kTypeString8:
      return 4;
    case kTypeMultiple | kTypeBinary:
      return 8;
    default:
      return 0;
  }
}

void decodeFixed(Property& property, const unsigned char* p) {
  switch (property.type) {
    case kTypeInteger16:
      // The signed cast keeps negative values: the bytes FF FF become -1, not 65535.
      property.integer = static_cast<std::int16_t>(readU16(p));
      break;
    case kTypeBoolean:
      property.integer = readU16(p) != 0 ? 1 : 0;
      break;
    case kTypeInteger32:
      property.integer = static_cast<std::int32_t>(readU32(p));
      break;
    case kTypeErrorCode:
      // Unlike Integer32 there is no signed cast, so a code's top bit is not taken for a sign.
      property.integer = readU32(p);
      break;
    case kTypeFloating32: {
      const std::uint32_t bits = readU32(p);
      float f;
      std::memcpy(&f, &bits, sizeof f);
      property.real = f;
      break;
    }
    case kTypeFloating64:
    case kTypeFloatingTime: {
      const std::uint64_t bits = readU64(p);
      std::memcpy(&property.real, &bits, sizeof property.real);
      break;
    }
    case kTypeCurrency:
    case kTypeInteger64:
    case kTypeTime:
      property.integer = static_cast<std::int64_t>(readU64(p));
      break;
    default:
      break;
  }
}

std::string TextDecoder::decode(std::uint16_t id, std::uint16_t type,
                                std::string_view bytes) const {
  // Without a page even a String stays as its UTF-16 bytes, trailing zeros included.
  if (page == nullptr) {
    return std::string(bytes);
  }
  CodePageUse* eightBit =
      bodyPage != nullptr && (id == kIdBody || id == kIdHtml) ? bodyPage : page;
  std::string text =
      type == kTypeString ? utf16leToUtf8(bytes) : eightBit->decode(bytes);
  dropTrailingZeros(text);
  return text;
}

}  // namespace kivmsg
