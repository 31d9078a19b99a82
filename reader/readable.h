// How a party and a time read to a person, the same in `kivmsg show` and on
// the page (page.h): who and when as kivmsg/reader_view.h decides them,
// spelled once here.

#ifndef KIVMSG_READER_READABLE_H_
#define KIVMSG_READER_READABLE_H_

#include <string>

#include "kivmsg/message.h"

namespace kivreader {

// "Name" <address>: the party's name (kivmsg::partyName) and its SMTP
// address; either alone where the other is missing.
std::string readableParty(const kivmsg::Address& party);

// "2024-01-15 09:30:00 UTC": to the second, the fraction dropped.
std::string readableTime(const kivmsg::Time& time);

}  // namespace kivreader

#endif  // KIVMSG_READER_READABLE_H_
