#include "reader/readable.h"

#include "kivmsg/property.h"
#include "kivmsg/reader_view.h"

namespace kivreader {

std::string readableParty(const kivmsg::Address& party) {
  const std::string name = kivmsg::partyName(party);
  if (name.empty()) {
    return party.smtpAddress;
  }
  std::string out = "\"" + name + "\"";
  if (!party.smtpAddress.empty()) {
    out += " <" + party.smtpAddress + ">";
  }
  return out;
}

std::string readableTime(const kivmsg::Time& time) {
  // formatTime's 2024-01-15T09:30:00[.fffffff]Z, without the fraction.
  const std::string iso = kivmsg::formatTime(time.ticks);
  const std::size_t t = iso.find('T');
  const std::size_t end = iso.find_first_of(".Z", t);
  if (t == std::string::npos || end == std::string::npos) {
    return iso;
  }
  return iso.substr(0, t) + " " + iso.substr(t + 1, end - t - 1) + " UTC";
}

}  // namespace kivreader
