// One self-contained HTML page for reading and printing a message: a
// header block (fields such as From and Subject, and the attachments with
// their sizes), then the body. An HTML body sits in a sandboxed
// <iframe srcdoc>, so that even markup that got past the rewriting can run
// no script and reach nothing outside itself; a text body is a <pre>. Both
// the page and the framed document carry the Content-Security-Policy of
// htmlbody.h. Everything given here is text, escaped on the way in.

#ifndef KIVMSG_CONVERT_HTMLPAGE_H_
#define KIVMSG_CONVERT_HTMLPAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivconvert {

struct PageField {
  std::string label;  // "From", "Subject", ...
  std::string value;
};

struct PageAttachment {
  std::string name;
  std::uint64_t size = 0;  // bytes
};

struct PageHeader {
  std::string title;  // the page's title, the subject as a rule
  std::vector<PageField> fields;
  std::vector<PageAttachment> attachments;
};

// `bodyDocument` is a whole document as safeBodyDocument() makes it; it is
// written into the frame as it is.
std::string htmlPage(const PageHeader& header, std::string_view bodyDocument);

// `text` is shown as it is, line ends and spacing kept.
std::string textPage(const PageHeader& header, std::string_view text);

// "0 bytes", "999 bytes", "1.5 KB", "12 MB": sizes as the header shows them.
std::string readableSize(std::uint64_t bytes);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_HTMLPAGE_H_
