// Text decoding from the message library and base64 from the tool, which
// conversion borrows. This is the one place that says where they live;
// nothing else in convert/ includes the tool's headers.

#ifndef KIVMSG_CONVERT_CODEC_H_
#define KIVMSG_CONVERT_CODEC_H_

#include "cli/base64.h"
#include "message/textcodec.h"

namespace kivconvert {

using kivcli::base64Encode;
using kivmsg::appendUtf8;
using kivmsg::CodePageDecoder;
using kivmsg::codePageDecoder;
using kivmsg::isValidUtf8;
using kivmsg::kDefaultCodePage;
using kivmsg::repairUtf8;

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_CODEC_H_
