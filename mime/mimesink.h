// Where written MIME goes, and what a caller chooses of it: a header of its
// own, without GMime's, so that the tool names them without GMime's headers
// (eml_module.h).

#ifndef KIVMSG_MIME_MIMESINK_H_
#define KIVMSG_MIME_MIMESINK_H_

#include <cstddef>
#include <functional>

namespace kivmime {

// Takes each piece of output in order; false stops the writing.
using MimeSink = std::function<bool(const char* bytes, std::size_t length)>;

// What a caller may choose of the MIME; the defaults are `kivmsg eml`'s.
struct EmlOptions {
  // Also attach the RTF body, decompressed, as body.rtf (application/rtf),
  // in every message where a body comes from RTF of its own (converted to
  // HTML, or rendered as text): for an archive, what no conversion carries
  // over stays at hand. RTF made from HTML or from plain text gives its
  // original back whole, and is not attached.
  bool keepRtf = false;
};

}  // namespace kivmime

#endif  // KIVMSG_MIME_MIMESINK_H_
