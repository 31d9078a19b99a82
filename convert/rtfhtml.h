// HTML for a body written in RTF of its own (not made from HTML or from
// plain text): the formatting a reader of rich text sees, as a fragment
// for a page's <body> with inline styles. Like every HTML body it is
// sanitized before it is shown; it holds no script, no request and no
// reference to anything outside it (pictures are data: URLs). The input
// is the decompressed RTF; damaged or hostile RTF never fails, it yields
// what can be read and a note, in time and memory linear in the input.

#ifndef KIVMSG_CONVERT_RTFHTML_H_
#define KIVMSG_CONVERT_RTFHTML_H_

#include <string>
#include <string_view>
#include <vector>

namespace kivconvert {

struct RtfHtml {
  // Valid UTF-8; empty where the RTF holds nothing to show.
  std::string html;
  // What was tolerated, in words, as RtfBody::notes says it.
  std::vector<std::string> notes;
  // Pictures in a format a page cannot show (metafiles, bitmaps of
  // devices, OLE objects' images): each is a placeholder in the HTML
  // saying what was left out, and counted here so that a reader can say so.
  std::vector<std::string>
      picturesLeftOut;  // the format of each: "emf", "wmf", ...
};

RtfHtml htmlFromRtf(std::string_view rtf);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFHTML_H_
