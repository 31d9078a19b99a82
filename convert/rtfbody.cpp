// Renders RTF as the body it stands for: the walker (rtfwalker.h) with no
// writer but its own text.

#include "convert/rtfbody.h"

#include "convert/rtfwalker.h"

namespace kivconvert {

RtfBody bodyFromRtf(std::string_view rtf) {
  PlainRendering plain;
  return RtfWalker<PlainRendering>(rtf, rtfBodyKind(rtf), plain).run();
}

}  // namespace kivconvert
