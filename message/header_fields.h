// The transport headers a message stores (RFC 5322), read for what they
// tell a reader: the values of a field, the mailboxes of an address list,
// a date. Headers arrive from any sender and any writer, so nothing here
// fails: a field it cannot make sense of gives less, never an error, and
// the work stays in proportion to the text.

#ifndef KIVMSG_MESSAGE_HEADER_FIELDS_H_
#define KIVMSG_MESSAGE_HEADER_FIELDS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivmsg/message.h"

namespace kivmsg {

// One mailbox of an address list: the display name in UTF-8 (unquoted,
// encoded words decoded) and the address as written; either may be empty.
struct Mailbox {
  std::string name;
  std::string address;
};

// The values of every field called `name` (in any case), in order, each
// unfolded. A line that is no field (Exchange begins its copy with
// "Microsoft Mail Internet Headers Version 2.0") is passed over; a blank
// line ends the headers.
std::vector<std::string> headerFieldValues(std::string_view headers,
                                           std::string_view name);

// The mailboxes of address lists such as To, Cc and From, the members of
// groups among them, in order: "Ann <a@x>", "a@x (Ann)", a bare "a@x", and
// a display name without any address as a mailbox whose address is empty.
// At most kMaxHeaderMailboxes of them.
std::vector<Mailbox> parseAddressList(std::string_view value);

// An RFC 5322 date-time ("Thu, 02 Jun 2011 07:45:10 +0200"), the obsolete
// forms included (two-digit years, zone names such as "EST", comments);
// nothing where the text is no date.
std::optional<Time> parseHeaderDate(std::string_view value);

// Whether `text` is an Internet address and nothing more: a local part of
// dot-atom text or a quoted string, "@", and a domain of two or more
// labels. An X.500 path ("/o=Org/ou=.../cn=a@b") is none.
bool isAddrSpec(std::string_view text);

// `text` with its encoded words (RFC 2047, "=?utf-8?Q?Ann=C3=A9?=")
// decoded into UTF-8 and the white space between two of them dropped; a
// word in a charset not known here, or malformed, stays as written.
std::string decodeEncodedWords(std::string_view text);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_HEADER_FIELDS_H_
