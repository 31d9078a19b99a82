// The compressed RTF body that message files store (property 1009), as the
// public [MS-OXRTFCP] document lays it down: a 16-byte header, then either
// LZ77-style runs against a 4096-byte dictionary ("LZFu") or the raw RTF
// ("MELA"). Decoding hostile bytes never reads or writes out of bounds and
// never allocates more than the input can expand to.

#ifndef KIVMSG_CLI_RTFCOMPRESSED_H_
#define KIVMSG_CLI_RTFCOMPRESSED_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kivcli {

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

struct RtfResult {
  enum Status {
    Ok,
    TooShort,      // fewer than 16 bytes: no header at all
    UnknownType,   // COMPTYPE is neither of the two
    Truncated,     // COMPSIZE claims more bytes than there are
    BadCrc,        // the contents do not match the header's CRC
    NoEndMarker,   // the runs end without the closing reference
    SizeMismatch,  // the contents expand to other than RAWSIZE bytes
  };
  Status status = Ok;
  // What could be decoded, up to RAWSIZE bytes; complete only when Ok.
  std::vector<unsigned char> rtf;
};

const char* describe(RtfResult::Status status);

// CRC-32 as the compressed RTF header uses it: the reflected polynomial
// 0xEDB88320, started at 0 and not inverted at the end.
std::uint32_t rtfCrc(const unsigned char* data, std::size_t length,
                     std::uint32_t crc = 0);

RtfResult decompressRtf(const std::vector<unsigned char>& stored);

// The dictionary's first 207 bytes, before any input is read.
extern const char kRtfInitialDictionary[];
constexpr std::uint32_t kRtfInitialDictionarySize = 207;

}  // namespace kivcli

#endif  // KIVMSG_CLI_RTFCOMPRESSED_H_
