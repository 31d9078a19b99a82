// The compressed RTF body that message files store (property 1009), as the
// public [MS-OXRTFCP] document lays it down: a 16-byte header, then either
// LZ77-style runs against a 4096-byte dictionary ("LZFu") or the raw RTF
// ("MELA"). Decoding hostile bytes never reads or writes out of bounds and
// never allocates more than the input can expand to.

#ifndef KIVMSG_INCLUDE_KIVMSG_RTF_H_
#define KIVMSG_INCLUDE_KIVMSG_RTF_H_

#include <vector>

#include "kivmsg/export.h"

namespace kivmsg {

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

// The status in words, for messages: "CRC does not match its contents".
KIVMSG_API const char* describe(RtfResult::Status status);

[[nodiscard]] KIVMSG_API RtfResult
decompressRtf(const std::vector<unsigned char>& stored);

}  // namespace kivmsg

#endif  // KIVMSG_INCLUDE_KIVMSG_RTF_H_
