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

// The address of the first From field of transport headers: what stands in
// angle brackets, else the field's text where it holds an "@"; empty when
// there is none.
std::string headerFromAddress(const std::string& headers);

// What a message class says the item is; case does not matter.
ItemKind itemKindOf(const std::string& messageClass);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_TYPED_FIELDS_H_
