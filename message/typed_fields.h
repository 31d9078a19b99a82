// The typed fields of the model, filled from an object's properties once
// they are read: nothing here reads the file.

#ifndef KIVMSG_MESSAGE_TYPED_FIELDS_H_
#define KIVMSG_MESSAGE_TYPED_FIELDS_H_

#include <string>

#include "kivmsg/message.h"

namespace kivmsg {

// Needs message.properties, message.names and message.codePage.
void fillMessage(Message& message);
void fillRecipient(Recipient& recipient);
void fillAttachment(Attachment& attachment);

// Completes the SMTP address of the message's every party, from the
// stored ones that the fill functions leave there, by the rule that
// kivmsg/reader_view.h states (and reader_view.cpp keeps beside the
// reader's other rules). Needs the message's recipients.
void settleSmtpAddresses(Message& message);

// What a message class says the item is; case does not matter.
ItemKind itemKindOf(const std::string& messageClass);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_TYPED_FIELDS_H_
