// What loading a message could not read whole, gathered from the message,
// its recipients and attachments and every embedded message, each with the
// storage it was met in. A sound file gives none.

#ifndef KIVMSG_READER_WARNINGS_H_
#define KIVMSG_READER_WARNINGS_H_

#include <string>
#include <vector>

#include "kivmsg/message.h"

namespace kivreader {

struct Warning {
  // The storage's path in the file, as `kivmsg ls` shows it: "/" for the
  // message, "/__recip_version1.0_#00000001" for its second recipient.
  std::string where;
  std::string what;
};

// In the order of the listing: the message, its recipients, then each
// attachment (its load, then what reading its data has met so far)
// followed by what its embedded message holds.
std::vector<Warning> gatherWarnings(const kivmsg::Message& message);

}  // namespace kivreader

#endif  // KIVMSG_READER_WARNINGS_H_
