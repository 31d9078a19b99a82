// RTF fields as a plain-text rendering shows them (a HYPERLINK field's
// result, followed by its address where the words do not say it already)
// and where an HTML rendering links them. Private to convert/.

#ifndef KIVMSG_CONVERT_RTFFIELDS_H_
#define KIVMSG_CONVERT_RTFFIELDS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace kivconvert {

// A field being read: where its shown result began, and its instruction.
struct Field {
  std::size_t resultStart = 0;
  std::string instruction;
};

// The address to show after the field's result, the rendered text from
// `resultStart` on within `text`; empty where the field is no link to
// somewhere else, or its words say the address already.
std::string_view linkToShow(const Field& field, std::string_view text);

// Where a HYPERLINK field's result links to, as an href: its address
// where a page may follow it (http, https, mailto, ftp), "#" and its \l
// place where it has one. Empty for every other field. Valid UTF-8.
std::string hyperlinkHref(std::string_view instruction);

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFFIELDS_H_
