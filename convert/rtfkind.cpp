// Which body an RTF document declares itself made from, read from its
// header alone: the encapsulation's \fromhtml1 or \fromtext.

#include "convert/rtfbody.h"
#include "convert/rtfreader.h"

namespace kivconvert {
namespace {

// The header must name the encapsulation within its first ten tokens; a
// \fromhtml deeper in the document is not a declaration.
constexpr int kHeaderTokens = 10;

}  // namespace

const char* describe(RtfBodyKind kind) {
  switch (kind) {
    case RtfBodyKind::FromHtml:
      return "html";
    case RtfBodyKind::FromText:
      return "text";
    case RtfBodyKind::Rendered:
      return "rendered";
  }
  return "rendered";
}

RtfBodyKind rtfBodyKind(std::string_view rtf) {
  RtfReader reader(rtf);
  for (int i = 0; i < kHeaderTokens; ++i) {
    const RtfToken token = reader.next();
    if (token.kind == RtfToken::End) {
      break;
    }
    if (token.kind != RtfToken::ControlWord) {
      continue;
    }
    if (token.word == "fromhtml" &&
        (!token.hasParameter || token.parameter == 1)) {
      return RtfBodyKind::FromHtml;
    }
    if (token.word == "fromtext") {
      return RtfBodyKind::FromText;
    }
  }
  return RtfBodyKind::Rendered;
}

}  // namespace kivconvert
