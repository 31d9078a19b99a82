// How a message reads: who it is from, when it is dated, what a party's
// Internet address is, what an attachment is called. Each is decided here
// once, so that every output (the text for a terminal, the page, the MIME,
// the records) tells a reader the same; the model's fields stay as the
// file stores them, but for Address::smtpAddress, which the load fills by
// the rule below.

#ifndef KIVMSG_INCLUDE_KIVMSG_READER_VIEW_H_
#define KIVMSG_INCLUDE_KIVMSG_READER_VIEW_H_

#include <optional>
#include <string>
#include <string_view>

#include "kivmsg/export.h"
#include "kivmsg/message.h"

namespace kivmsg {

// A party's SMTP address (Address::smtpAddress), as the load fills it:
//  1. its address, where its address type is SMTP;
//  2. else the SMTP address stored beside it (39FE for a recipient, 5D01
//     for the sender, 5D02 for the party it was sent for);
//  3. else its address where that is itself an Internet address (a@b.c),
//     whatever its type says: writers store SMTP addresses as "EX", as
//     "UNKNOWN" or with no type at all; an X.500 path is none;
//  4. else the address the transport headers give the party: the mailbox
//     of its field (From for the party sent for; Sender, else From, for the
//     sender; To, Cc or Bcc for a recipient by its type) whose display
//     name, or address, is the party's display name (in any case, quotes
//     and runs of white space aside); else, where the field lists as many
//     mailboxes as the message has such parties and no address known on
//     both sides disagrees, the mailbox in the party's place.
// Empty where none of these gives one.

// Whether the file says anything of the party: a name or an address.
KIVMSG_API bool hasParty(const Address& party);

// The name a reader is shown for a party beside its SMTP address: its
// display name; where it has none and no SMTP address either, the address
// it stores, whatever its kind (so that something of it shows).
KIVMSG_API std::string partyName(const Address& party);

// Who the message is from: the sender, else (where the file names no
// sender: an unsent message, a writer that stores the other alone) the
// party it was sent for.
KIVMSG_API const Address& fromParty(const Message& message);

// The party the message was sent on behalf of, where that is someone other
// than fromParty() (a delegate sent it); null otherwise.
KIVMSG_API const Address* onBehalfParty(const Message& message);

// Where a message's date came from: the first of these it has.
enum class DateSource {
  Sent,      // 0039, when it was sent
  Received,  // 0E06, when it was delivered
  Created,   // 3007, when this copy was made
  Headers,   // the Date field of its transport headers
};

// "sent", "received", "created", "headers".
KIVMSG_API const char* dateSourceName(DateSource source);

struct MessageDate {
  Time time;
  DateSource source = DateSource::Sent;
};

// When the message is dated, and by what: sent, else received, else
// created, else the first Date field of its transport headers that reads as
// a date; nothing where none is there.
KIVMSG_API std::optional<MessageDate> datedBy(const Message& message);

// The same date without its source.
KIVMSG_API std::optional<Time> messageDate(const Message& message);

// Whether an attachment's name tells a reader nothing: empty or white
// space; question marks alone, what a writer leaves of a name it could
// not encode ("???", "???.msg"); or a writer's stand-in: "Untitled
// Attachment", "Untitled", "noname", "unnamed", with any extension. Case
// does not matter.
KIVMSG_API bool isPlaceholderName(std::string_view name);

// An attachment's name for reading: its file name (long, else short); else,
// where that is a placeholder, its display name; else, for an embedded
// message, its subject; else whichever of the file and display name is
// not empty ("???" is still more than nothing). Empty where the file names
// it nowhere.
KIVMSG_API std::string readingName(const Attachment& attachment);

}  // namespace kivmsg

#endif  // KIVMSG_INCLUDE_KIVMSG_READER_VIEW_H_
