// The bounds that writing MIME puts on hostile input, each with its reason
// (conversion's own are in convert/limits.h).

#ifndef KIVMSG_MIME_LIMITS_H_
#define KIVMSG_MIME_LIMITS_H_

#include <cstddef>

namespace kivmime {

// Embedded messages are converted to this depth below the message (each
// level is one more nested message that GMime writes recursively); the
// model loads none deeper, so this only guards a model built otherwise.
constexpr std::size_t kMaxEmlDepth = 64;

// The cid: references an HTML body may name that are remembered when its
// attachments are sorted into related and mixed; mail names a handful.
constexpr std::size_t kMaxCidReferences = 4096;

}  // namespace kivmime

#endif  // KIVMSG_MIME_LIMITS_H_
