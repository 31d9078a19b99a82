// What a message could not give whole: the damage its load met, what
// reading attachment data has met since, and what making an output of it
// met (a damaged RTF body that a body was derived from), gathered from the
// message, its recipients and attachments and every embedded message, each
// with its kind and the storage it was met in. A sound file gives none.

#ifndef KIVMSG_READER_WARNINGS_H_
#define KIVMSG_READER_WARNINGS_H_

#include <string>
#include <vector>

#include "kivmsg/message.h"

namespace kivreader {

struct Warning {
  kivmsg::WarningKind kind;
  // The storage's path in the file, as `kivmsg ls` shows it: "/" for the
  // message, "/__recip_version1.0_#00000001" for its second recipient.
  std::string where;
  std::string what;
};

// The paths of a recipient's and an attachment's storage, and of the
// message embedded in an attachment, below the message at `parent` ("/"
// for the file's own).
std::string recipientPath(const std::string& parent,
                          const kivmsg::Recipient& recipient);
std::string attachmentPath(const std::string& parent,
                           const kivmsg::Attachment& attachment);
std::string embeddedPath(const std::string& parent,
                         const kivmsg::Attachment& attachment);

// Each of `warnings` as met in the storage at `where`, onto `out`.
void addWarnings(const std::string& where,
                 const std::vector<kivmsg::Warning>& warnings,
                 std::vector<Warning>& out);

// In the order of the listing: the message, its recipients, then each
// attachment (its load, then what reading its data has met so far)
// followed by what its embedded message holds. `met` are those an output
// met in the same messages, in the same order (each message before what
// it holds): each follows the warnings of its own message. `where` is the
// message's storage in its file: "/" for the file's own.
std::vector<Warning> gatherWarnings(const kivmsg::Message& message,
                                    const std::vector<Warning>& met = {},
                                    const std::string& where = "/");

}  // namespace kivreader

#endif  // KIVMSG_READER_WARNINGS_H_
