// The body a message's RTF stands for, as UTF-8. RTF that a mail program
// made from HTML or from plain text carries the original inside it (the
// public RTF encapsulation format): that original comes back out. Any other
// RTF is rendered as plain text. The input is the decompressed RTF; damaged
// or hostile RTF never fails, it yields what can be read and a note.

#ifndef KIVMSG_CONVERT_RTFBODY_H_
#define KIVMSG_CONVERT_RTFBODY_H_

#include <string>
#include <string_view>
#include <vector>

namespace kivconvert {

enum class RtfBodyKind {
  FromHtml,  // \fromhtml1: `text` is the HTML the RTF was made from
  FromText,  // \fromtext: `text` is the plain text it was made from
  Rendered,  // neither: `text` is a plain-text rendering of the RTF
};

// A short name for reports and JSON: "html", "text", "rendered".
const char* describe(RtfBodyKind kind);

struct RtfBody {
  RtfBodyKind kind = RtfBodyKind::Rendered;
  // Valid UTF-8 with CRLF line ends, at most three bytes for each byte of
  // the input.
  std::string text;
  // What was tolerated, in words: unbalanced groups, nesting past the
  // limit, input that is not RTF at all.
  std::vector<std::string> notes;
};

// Which kind the RTF declares in its header, without converting it.
RtfBodyKind rtfBodyKind(std::string_view rtf);

RtfBody bodyFromRtf(std::string_view rtf);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFBODY_H_
