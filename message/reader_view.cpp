// The reader's view of a message (kivmsg/reader_view.h), from the model
// alone, and the SMTP addresses that the load settles by its rule.

#include "kivmsg/reader_view.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "message/ascii.h"
#include "message/header_fields.h"
#include "message/typed_fields.h"

namespace kivmsg {
namespace {

// The cast matters: std::isspace is undefined for a negative char, which bytes above 0x7F can be.
bool isSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c));
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) {
    s.remove_prefix(1);
  }
  while (!s.empty() && isSpace(s.back())) {
    s.remove_suffix(1);
  }
  return s;
}

// A display name as two writers may both spell it: "'Ann  Lee'" and
// "ann lee" are one name.
std::string nameKey(std::string_view name) {
  name = trimmed(name);
  // Peels nested quotes one pair at a time, trimming again after each. The size check keeps a lone
  // quote character, which is both front and back, from being taken for a pair.
  while (name.size() >= 2 && ((name.front() == '"' && name.back() == '"') ||
                              (name.front() == '\'' && name.back() == '\''))) {
    name = trimmed(name.substr(1, name.size() - 2));
  }
  std::string key;
  bool space = false;
  for (const char c : name) {
    if (isSpace(c)) {
      space = true;
      continue;
    }
    // A run of spaces is written as one, and not until a further character follows, so the key has
    // no space at either end.
    if (space && !key.empty()) {
      key += ' ';
    }
    space = false;
    key += asciiLower(c);
  }
  return key;
}

// Steps 1 to 3 of the rule: what the party's own properties give.
std::string ownSmtpAddress(const Address& a, const std::string& stored) {
  // An address typed SMTP wins over the stored one. Failing both, the address text counts if it
  // reads as an SMTP address by itself, whatever its type says; otherwise the result is empty and
  // the headers may still fill it.
  if (equalsIgnoringAsciiCase(a.addressType, "SMTP") && !a.address.empty()) {
    return a.address;
  }
  if (!stored.empty()) {
    return stored;
  }
  const std::string_view address = trimmed(a.address);
  return isAddrSpec(address) ? std::string(address) : std::string();
}

// Step 4 for the parties of one field: those still without an SMTP
// address take the address of the mailbox with their name, else of the
// mailbox in their place where the places are known to line up.
void fromHeaderField(const std::vector<Mailbox>& mailboxes,
                     const std::vector<Address*>& parties) {
  // Holds pointers into `mailboxes`, which must not change while the map is in use.
  std::unordered_map<std::string, const Mailbox*> byName;
  std::unordered_map<std::string, bool> ambiguous;
  for (const Mailbox& m : mailboxes) {
    if (m.address.empty()) {
      continue;
    }
    for (const std::string& key : {nameKey(m.name), nameKey(m.address)}) {
      if (key.empty()) {
        continue;
      }
      // The first mailbox keeps the key. A repeat with the same address does no harm, but two
      // addresses under one name mark it ambiguous, and no party is matched by it: with two
      // different "Ann Lee" mailboxes, neither is picked.
      auto [at, added] = byName.emplace(key, &m);
      if (!added && !equalsIgnoringAsciiCase(at->second->address, m.address)) {
        ambiguous[key] = true;
      }
    }
  }
  for (Address* a : parties) {
    if (!a->smtpAddress.empty()) {
      continue;
    }
    const std::string key = nameKey(a->name);
    const auto found = byName.find(key);
    if (!key.empty() && found != byName.end() && ambiguous.count(key) == 0) {
      a->smtpAddress = found->second->address;
    }
  }
  // Places mean nothing when the counts differ, so parties left without an address then stay so.
  if (mailboxes.size() != parties.size()) {
    return;
  }
  // Addresses known by now, including those just matched by name, test the order. One that
  // disagrees with the mailbox in its place rules out matching by place for the whole field: if
  // the first party's address is that of the second mailbox, the second party must not get it too.
  for (std::size_t i = 0; i < parties.size(); ++i) {
    const std::string& known = parties[i]->smtpAddress;
    if (!known.empty() && !mailboxes[i].address.empty() &&
        !equalsIgnoringAsciiCase(known, mailboxes[i].address)) {
      return;  // the lists are not in one order
    }
  }
  for (std::size_t i = 0; i < parties.size(); ++i) {
    if (parties[i]->smtpAddress.empty()) {
      parties[i]->smtpAddress = mailboxes[i].address;
    }
  }
}

std::vector<Mailbox> headerMailboxes(const std::string& headers,
                                     std::string_view field) {
  std::vector<Mailbox> all;
  for (const std::string& value : headerFieldValues(headers, field)) {
    std::vector<Mailbox> some = parseAddressList(value);
    all.insert(all.end(), some.begin(), some.end());
  }
  return all;
}

// The name without its extension, where it has one after something else.
std::string_view stem(std::string_view name) {
  // The last dot counts, so "a.tar.gz" gives "a.tar". A leading dot starts no extension:
  // ".profile" stays whole.
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 ? name.substr(0, dot) : name;
}

bool isStandIn(std::string_view name) {
  static const char* const kStandIns[] = {"untitled attachment", "untitled",
                                          "noname", "unnamed"};
  for (const char* standIn : kStandIns) {
    // Compared as keys, so case, outer quotes and repeated spaces don't matter. Entries in the
    // list must therefore be lower case with single spaces, or they would never match.
    if (nameKey(name) == standIn) {
      return true;
    }
  }
  return false;
}

bool onlyQuestionMarks(std::string_view name) {
  name = trimmed(name);
  // all_of is true for an empty range, hence the check for an empty name first.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return c == '?' || isSpace(c);
  });
}

// Whether two parties are one, stored twice (the sender and the party it
// was sent for, mostly), their names or addresses spelt alike or not.
bool sameParty(const Address& a, const Address& b) {
  // Two SMTP addresses decide alone: people who share a name but not an address stay two parties.
  // The weaker signs below count when at least one side lacks an SMTP address.
  if (!a.smtpAddress.empty() && !b.smtpAddress.empty()) {
    return equalsIgnoringAsciiCase(a.smtpAddress, b.smtpAddress);
  }
  if (!trimmed(a.address).empty() &&
      equalsIgnoringAsciiCase(trimmed(a.address), trimmed(b.address))) {
    return true;
  }
  const std::string name = nameKey(a.name);
  return !name.empty() && name == nameKey(b.name);
}

}  // namespace

// Settles the parties' own properties first, then goes to the headers for what is still empty. On
// entry smtpAddress holds the stored value, which is one input of the rule and is overwritten by
// its result.
void settleSmtpAddresses(Message& m) {
  m.sender.smtpAddress = ownSmtpAddress(m.sender, m.sender.smtpAddress);
  m.sentRepresenting.smtpAddress =
      ownSmtpAddress(m.sentRepresenting, m.sentRepresenting.smtpAddress);
  for (Recipient& r : m.recipients) {
    r.address.smtpAddress = ownSmtpAddress(r.address, r.address.smtpAddress);
  }
  if (trimmed(m.headers).empty()) {
    return;
  }
  const std::vector<Mailbox> from = headerMailboxes(m.headers, "From");
  const std::vector<Mailbox> sender = headerMailboxes(m.headers, "Sender");
  fromHeaderField(from, {&m.sentRepresenting});
  // The sender falls back to From when there is no Sender field. With a single party in the list,
  // matching by place needs a field of exactly one mailbox; with more, the name has to decide.
  fromHeaderField(sender.empty() ? from : sender, {&m.sender});
  struct Field {
    const char* name;
    RecipientType type;
  };
  for (const Field& f :
       {Field{"To", RecipientType::To}, Field{"Cc", RecipientType::Cc},
        Field{"Bcc", RecipientType::Bcc}}) {
    // Takes in parties that already have an address too, since matching by place needs the field's
    // full list in order. The pointers hold because m.recipients is not resized here.
    std::vector<Address*> parties;
    for (Recipient& r : m.recipients) {
      if (r.type == f.type) {
        parties.push_back(&r.address);
      }
    }
    const bool missing =
        std::any_of(parties.begin(), parties.end(),
                    [](const Address* a) { return a->smtpAddress.empty(); });
    // Skips parsing the field when no party needs it, which includes a field with no recipients.
    if (missing) {
      fromHeaderField(headerMailboxes(m.headers, f.name), parties);
    }
  }
}

bool hasParty(const Address& a) {
  return !trimmed(a.name).empty() || !trimmed(a.address).empty() ||
         !trimmed(a.smtpAddress).empty();
}

// With no name, falls back to the address as stored, but gives an empty string where an SMTP
// address is known, leaving the caller to show that.
std::string partyName(const Address& a) {
  if (!trimmed(a.name).empty()) {
    return a.name;
  }
  return a.smtpAddress.empty() ? a.address : std::string();
}

// The represented party stands in when the sender is blank, or when both are the same party and it
// alone has an SMTP address. The reference points into `m` and lives no longer than it.
const Address& fromParty(const Message& m) {
  if (!hasParty(m.sender) || (m.sender.smtpAddress.empty() &&
                              !m.sentRepresenting.smtpAddress.empty() &&
                              sameParty(m.sender, m.sentRepresenting))) {
    return m.sentRepresenting;
  }
  return m.sender;
}

const Address* onBehalfParty(const Message& m) {
  const Address& from = fromParty(m);
  const Address& other = m.sentRepresenting;
  // Comparing pointers works because fromParty() returns a reference to one of the message's own
  // members, not a copy.
  if (&from == &other || !hasParty(other) || sameParty(from, other)) {
    return nullptr;
  }
  return &other;
}

const char* dateSourceName(DateSource source) {
  switch (source) {
    case DateSource::Sent:
      return "sent";
    case DateSource::Received:
      return "received";
    case DateSource::Created:
      return "created";
    case DateSource::Headers:
      return "headers";
  }
  // Reached for a value outside the enumerators. With no default in the switch, compilers can warn
  // when a new source lacks a case.
  return "sent";
}

std::optional<MessageDate> datedBy(const Message& m) {
  if (m.sent) {
    return MessageDate{*m.sent, DateSource::Sent};
  }
  if (m.received) {
    return MessageDate{*m.received, DateSource::Received};
  }
  if (m.created) {
    return MessageDate{*m.created, DateSource::Created};
  }
  // A Date field that does not parse is passed over for the next one.
  for (const std::string& value : headerFieldValues(m.headers, "Date")) {
    if (std::optional<Time> date = parseHeaderDate(value)) {
      return MessageDate{*date, DateSource::Headers};
    }
  }
  return std::nullopt;
}

std::optional<Time> messageDate(const Message& m) {
  const std::optional<MessageDate> date = datedBy(m);
  if (!date) {
    return std::nullopt;
  }
  return date->time;
}

bool isPlaceholderName(std::string_view name) {
  return trimmed(name).empty() || onlyQuestionMarks(name) ||
         onlyQuestionMarks(stem(trimmed(name))) || isStandIn(name) ||
         isStandIn(stem(trimmed(name)));
}

std::string readingName(const Attachment& a) {
  // The short name is used when the long one is empty, not when it is a placeholder: a long name
  // "untitled.txt" leads on to the display name.
  const std::string& stored = a.longName.empty() ? a.shortName : a.longName;
  if (!isPlaceholderName(stored)) {
    return stored;
  }
  if (!isPlaceholderName(a.displayName)) {
    return a.displayName;
  }
  if (a.message && !isPlaceholderName(a.message->subject)) {
    return a.message->subject;
  }
  // Nothing better was found, so a stored placeholder is still returned, unless it is blank. The
  // result can be empty.
  return !trimmed(stored).empty() ? stored : a.displayName;
}

}  // namespace kivmsg
