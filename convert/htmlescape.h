// Text and attribute values written into HTML, escaped as the HTML
// serialization does it, so that the parser reads back exactly the text.

#ifndef KIVMSG_CONVERT_HTMLESCAPE_H_
#define KIVMSG_CONVERT_HTMLESCAPE_H_

#include <string>
#include <string_view>

namespace kivconvert {

// Text between tags: & < > and the no-break space as references.
void appendEscapedText(std::string& out, std::string_view text);

// The inside of a double-quoted attribute value: & " and the no-break
// space as references. < and > are left as they are; inside quotes they
// mean nothing, which keeps a srcdoc document readable.
void appendEscapedAttribute(std::string& out, std::string_view value);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_HTMLESCAPE_H_
