// An embedded message written out as a .msg file of its own: the root of
// the new compound file holds what the embedded message's storage holds,
// copied as it is, except that its property stream gets the 32-byte header
// of a top-level message, and the named-property map of the file it came
// from, which its named properties refer to.

#ifndef KIVMSG_MESSAGE_EMBEDDED_MSG_H_
#define KIVMSG_MESSAGE_EMBEDDED_MSG_H_

#include <cstdint>
#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "kivmsg/message.h"

namespace kivmsg {

// The storage path of the message embedded in the attachments numbered
// `numbers`, outermost first: "/__attach_version1.0_#00000000/
// __substg1.0_3701000D" and so on.
std::string embeddedStoragePath(const std::vector<std::uint32_t>& numbers);

// Writes the embedded message at `path` in the open `storage` to `fd` as a
// compound file. Returns 0, or the errno of what failed (ENOENT: `path`
// names no storage; EFBIG: its property stream, grown by the top-level
// header, would pass the 4 GiB a stream can hold). Streams are copied as
// they are read, no longer than the input delivers. A `messageCodePage`
// other than 0 is recorded in the copy as its message code page (3FFD): one
// that read its 8-bit strings in its parent's page reads them alone in the
// same page only so.
[[nodiscard]] int writeEmbeddedMsg(SSFUNCTIONS::Storage& storage,
                                   const std::string& path, int fd,
                                   std::uint32_t messageCodePage = 0);

// The `messageCodePage` for a copy of `message`, embedded in another: its
// page where it inherited that and records no message code page, else 0.
std::uint32_t codePageToRecord(const Message& message);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_EMBEDDED_MSG_H_
