// The compressed RTF decoder's format constants and CRC, beside the
// decoder that kivmsg/rtf.h declares; the header's layout is below.

#ifndef KIVMSG_MESSAGE_RTFCOMPRESSED_H_
#define KIVMSG_MESSAGE_RTFCOMPRESSED_H_

#include <cstdint>
#include <string>
#include <vector>

#include "kivmsg/rtf.h"

namespace kivmsg {

// Offsets of the header fields, little-endian 32-bit each.
// clang-format off
//   0  COMPSIZE  bytes after this field: 12 + the contents
//   4  RAWSIZE   bytes of RTF that the contents expand to
//   8  COMPTYPE  "LZFu" compressed, "MELA" stored as is
//  12  CRC       of the contents when compressed, else 0
//  16  contents
// clang-format on
constexpr std::uint32_t kRtfHeaderSize = 16;
constexpr std::uint32_t kRtfCompressed = 0x75465A4C;    // "LZFu"
constexpr std::uint32_t kRtfUncompressed = 0x414C454D;  // "MELA"

// CRC-32 as the compressed RTF header uses it: the reflected polynomial
// 0xEDB88320, started at 0 and not inverted at the end.
std::uint32_t rtfCrc(const unsigned char* data, std::size_t length,
                     std::uint32_t crc = 0);

// The dictionary's first 207 bytes, before any input is read.
extern const char kRtfInitialDictionary[];
constexpr std::uint32_t kRtfInitialDictionarySize = 207;

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_RTFCOMPRESSED_H_
