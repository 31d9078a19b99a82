// A message's bodies as the commands give them: the text and HTML bodies
// it stores, else what its compressed RTF body stands for (the HTML or text
// it was made from, or the RTF rendered as text), with where each came from.

#ifndef KIVMSG_READER_BODIES_H_
#define KIVMSG_READER_BODIES_H_

#include <string>

#include "kivmsg/message.h"

namespace kivreader {

enum class BodySource {
  None,         // the message holds no such body
  Stored,       // its own property: 1000 for text, 1013 for HTML
  RtfHtml,      // the HTML its RTF was made from (text: that HTML as text)
  RtfText,      // the plain text its RTF was made from
  RtfRendered,  // its RTF, made from neither, rendered as text
};

// The JSON name of a source: "stored", "rtfHtml", "rtfText",
// "rtfRendered"; null for None.
const char* sourceName(BodySource source);

struct Body {
  std::string text;  // UTF-8
  BodySource source = BodySource::None;
};

// The text body (1000), else one out of the RTF body.
Body textBody(const kivmsg::Message& message);

// The HTML body (1013), else the HTML an RTF body made from HTML carries.
Body htmlBody(const kivmsg::Message& message);

// Both, the RTF body decompressed, and converted, once for the two.
struct Bodies {
  Body text;
  Body html;
};
Bodies bothBodies(const kivmsg::Message& message);

}  // namespace kivreader

#endif  // KIVMSG_READER_BODIES_H_
