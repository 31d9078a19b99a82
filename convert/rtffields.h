// RTF fields as a plain-text rendering shows them: a HYPERLINK field's
// result, followed by its address where the words do not say it already.
// Private to convert/.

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

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFFIELDS_H_
