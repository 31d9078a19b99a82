// Text decoding and base64 that conversion borrows from the tool while the
// decoder moves into the message library. This is the one place that says
// where they live; nothing else in convert/ includes the tool's headers.

#ifndef KIVMSG_CONVERT_CODEC_H_
#define KIVMSG_CONVERT_CODEC_H_

#include "cli/base64.h"
#include "cli/textcodec.h"

namespace kivconvert {

using kivcli::appendUtf8;
using kivcli::base64Encode;
using kivcli::CodePageDecoder;
using kivcli::isValidUtf8;
using kivcli::kDefaultCodePage;
using kivcli::repairUtf8;

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_CODEC_H_
