// Text decoding and ASCII's rules from the message library and base64 from
// common/, which conversion borrows: the one place in convert/ that says
// where they live.

#ifndef KIVMSG_CONVERT_CODEC_H_
#define KIVMSG_CONVERT_CODEC_H_

#include "common/base64.h"
#include "message/ascii.h"
#include "message/textcodec.h"

namespace kivconvert {

using kivcommon::base64Encode;
using kivmsg::appendUtf8;
using kivmsg::asciiLower;
using kivmsg::codePageKeepsAscii;
using kivmsg::decodeCodePage;
using kivmsg::hexDigitValue;
using kivmsg::isValidUtf8;
using kivmsg::kDefaultCodePage;
using kivmsg::kReplacement;
using kivmsg::repairUtf8;
using kivmsg::startsWithIgnoringAsciiCase;

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_CODEC_H_
