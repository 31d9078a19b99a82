// A message's HTML body made safe to open and whole by itself: rewritten
// through the HTML5 parser into a new document in which images the message
// carries (cid: references, content locations) are data: URLs, and nothing
// can run script or fetch from the network: scripts, frames, objects,
// forms, <base>, <link> and <meta> are gone, event handler attributes are
// gone, every other address that would load something is dropped, and the
// document begins with a Content-Security-Policy that would stop whatever
// got past all that.

#ifndef KIVMSG_CONVERT_HTMLBODY_H_
#define KIVMSG_CONVERT_HTMLBODY_H_

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace kivconvert {

// What a page may load: images written into it, styles written into it.
constexpr const char kContentSecurityPolicy[] =
    "default-src 'none'; img-src data:; style-src 'unsafe-inline'";

struct InlinePart {
  std::string mimeType;    // as the attachment records it; checked here
  std::string_view bytes;  // not owned: the caller keeps the bytes
};

// Parts by content id (without "cid:" or angle brackets) and by content
// location, as the message's attachments name them.
using InlineParts = std::map<std::string, InlinePart, std::less<>>;

struct SafeBody {
  std::string document;       // a whole HTML document, UTF-8
  std::size_t inlined = 0;    // references written as data: URLs
  std::size_t blocked = 0;    // references to anywhere else, dropped
  std::size_t missing = 0;    // cid: references to no part of the message
  std::size_t flattened = 0;  // start tags nested too deep, kept as text
  // Every content id and location that an address asked for, whether a
  // part answered it or not: a caller that has not read its parts yet
  // learns which to read.
  std::set<std::string, std::less<>> references;
};

SafeBody safeBodyDocument(std::string_view html, const InlineParts& parts);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_HTMLBODY_H_
