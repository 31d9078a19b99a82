// `kivmsg show`: a message for a person to read: its headers, the fields
// of its item kind (an appointment's time and place, a contact's addresses
// and numbers, a task's due date), the body, and the attachments, those of
// an embedded message indented under it.

#ifndef KIVMSG_CLI_SHOW_H_
#define KIVMSG_CLI_SHOW_H_

#include <string>

#include "cli/terminal.h"
#include "kivmsg/message.h"

namespace kivcli {

// The message with `body`, its text body (reader/bodies.h), in the middle.
std::string showText(const kivmsg::Message& message, const std::string& body,
                     const Style& style);

}  // namespace kivcli

#endif  // KIVMSG_CLI_SHOW_H_
