// Readable text from an HTML body, for showing a message that has no plain
// text body. The HTML goes through a real HTML5 parser, so the text is what
// a browser would show: blocks on lines of their own, entities decoded,
// script and style dropped, each link's address after its words.

#ifndef KIVMSG_CONVERT_HTMLTEXT_H_
#define KIVMSG_CONVERT_HTMLTEXT_H_

#include <string>
#include <string_view>

namespace kivconvert {

// `html` is UTF-8 (invalid sequences read as U+FFFD); so is the result.
std::string htmlToText(std::string_view html);

// How a link reads in the text made from a body, HTML or RTF alike: its
// words, then its address in angle brackets where that tells more.
// Whether `address` is worth showing: one a reader can follow elsewhere
// (http, https, mailto, ftp; in any case), not a fragment of this page or a
// part of this message.
bool isShownAddress(std::string_view address);
// Whether a link's `words` say its address already: as they are, or
// without its "mailto:".
bool wordsSayAddress(std::string_view words, std::string_view address);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_HTMLTEXT_H_
