// The RTF converter as it stood before its fast paths: what the
// differential test compares the converter with.

#ifndef KIVMSG_TESTS_CONVERT_RTFBODY_REFERENCE_H_
#define KIVMSG_TESTS_CONVERT_RTFBODY_REFERENCE_H_

#include <string_view>

#include "convert/rtfbody.h"

namespace kivconvert {
namespace reference {

RtfBody bodyFromRtf(std::string_view rtf);

}  // namespace reference
}  // namespace kivconvert

#endif  // KIVMSG_TESTS_CONVERT_RTFBODY_REFERENCE_H_
