// One message as one self-contained page for reading and printing, as
// `kivmsg html` writes it and the Python module's to_html() gives it. The
// page is the convert library's (convert/htmlpage.h): a header block, then
// the body (bodies.h) in a sandboxed frame under a policy that runs no
// script and loads nothing from the network.

#ifndef KIVMSG_READER_PAGE_H_
#define KIVMSG_READER_PAGE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "kivmsg/message.h"
#include "reader/bodies.h"

namespace kivreader {

struct MessagePage {
  std::string html;  // the whole page, UTF-8
  // The body the page shows: the message's HTML body where it gives one,
  // else its text body (bodies.h); None where it gives neither.
  bool showsHtml = false;
  BodySource source = BodySource::None;
  // References to images of the message written into the page, and
  // references to anything else dropped (remote images among them).
  std::size_t inlined = 0;
  std::size_t blocked = 0;
  // The damage met deriving the body, in the message's storage (Bodies).
  std::vector<kivmsg::Warning> warnings;
};

// The page for `message`. Reads the data of the attachments that its HTML
// shows inline; never fails on damage.
MessagePage messagePage(const kivmsg::Message& message);

}  // namespace kivreader

#endif  // KIVMSG_READER_PAGE_H_
