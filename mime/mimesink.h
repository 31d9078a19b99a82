// Where written MIME goes: a header of its own, without GMime's, so that the
// tool names it without GMime's headers (eml_module.h).

#ifndef KIVMSG_MIME_MIMESINK_H_
#define KIVMSG_MIME_MIMESINK_H_

#include <cstddef>
#include <functional>

namespace kivmime {

// Takes each piece of output in order; false stops the writing.
using MimeSink = std::function<bool(const char* bytes, std::size_t length)>;

}  // namespace kivmime

#endif  // KIVMSG_MIME_MIMESINK_H_
