// `kivmsg html`: one message as one self-contained page for reading and
// printing, made from the message model. The page is the convert library's
// (convert/htmlpage.h): a header block, then the body in a sandboxed frame
// under a policy that runs no script and loads nothing from the network.

#ifndef KIVMSG_READER_PAGE_H_
#define KIVMSG_READER_PAGE_H_

#include <string>

#include "kivmsg/message.h"

namespace kivreader {

// Which body the page shows, for diagnostics and tests.
enum class PageBody {
  Html,         // the message's HTML body
  HtmlFromRtf,  // HTML de-encapsulated from the RTF body
  TextFromRtf,  // text de-encapsulated (or rendered) from the RTF body
  Text,         // the plain-text body
  None,         // the message has no body at all
};

struct MessagePage {
  std::string html;  // the whole page, UTF-8
  PageBody body = PageBody::None;
  // References to images of the message written into the page, and
  // references to anything else dropped (remote images among them).
  std::size_t inlined = 0;
  std::size_t blocked = 0;
};

// The page for `message`. Reads the data of the attachments that its HTML
// shows inline; never fails on damage.
MessagePage messagePage(const kivmsg::Message& message);

}  // namespace kivreader

#endif  // KIVMSG_READER_PAGE_H_
