// The compressed RTF decoder as it stood before its fast paths: what the
// differential test compares the decoder with.

#ifndef KIVMSG_TESTS_MESSAGE_RTFCOMPRESSED_REFERENCE_H_
#define KIVMSG_TESTS_MESSAGE_RTFCOMPRESSED_REFERENCE_H_

#include <vector>

#include "kivmsg/rtf.h"

namespace kivmsg {
namespace reference {

RtfResult decompressRtf(const std::vector<unsigned char>& stored);

}  // namespace reference
}  // namespace kivmsg

#endif  // KIVMSG_TESTS_MESSAGE_RTFCOMPRESSED_REFERENCE_H_
