#include "convert/rtfhtml.h"

#include "convert/htmlescape.h"
#include "convert/rtfbody.h"

namespace kivconvert {

// For now the text rendering, a paragraph for each line, until the
// formatting is read.
RtfHtml htmlFromRtf(std::string_view rtf) {
  RtfHtml out;
  RtfBody body = bodyFromRtf(rtf);
  out.notes = std::move(body.notes);
  std::string_view text = body.text;
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    out.html += "<p>";
    appendEscapedText(out.html, line);
    out.html += "</p>";
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 2);
  }
  return out;
}

}  // namespace kivconvert
