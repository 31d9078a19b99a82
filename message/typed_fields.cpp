// Typed fields from properties. A field takes a property only when it has
// the type the field needs (a date stored as a string is no date); nothing
// is guessed where the file can tell.

#include "message/typed_fields.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "message/ascii.h"
#include "message/code_page_rules.h"
#include "message/tags.h"
#include "message/textcodec.h"

namespace kivmsg {
namespace {

// UTF-16LE, which an HTML body kept as bytes may be in.
constexpr std::uint32_t kCodePageUtf16 = 1200;

// Null is allowed, so the result of a search can be passed in unchecked, here and in the other
// helpers that take a pointer.
bool isText(const Property* p) {
  return p != nullptr && (p->type == kTypeString || p->type == kTypeString8);
}

// A missing property, one of another type and an empty text all give the empty string; callers
// cannot tell them apart.
std::string textOf(const Property* p) {
  return isText(p) ? p->text : std::string();
}

// The property of `id` of type `preferred`, else of type `other`: what
// find() gives for one type and then the other, from one search, as the
// list holds an id's properties side by side in type order.
const Property* findEither(const PropertyList& list, std::uint16_t id,
                           std::uint16_t preferred, std::uint16_t other) {
  // The key has the id in its high half and the type in its low: id 0x0037 with types 0x001F and
  // 0x001E starts the search at 0x0037001E. The list must be sorted by tag() for this to find
  // anything.
  const std::uint32_t low =
      std::uint32_t(id) << 16 | std::min(preferred, other);
  const std::uint16_t high = std::max(preferred, other);
  auto at = std::lower_bound(
      list.items.begin(), list.items.end(), low,
      [](const Property& p, std::uint32_t tag) { return p.tag() < tag; });
  const Property* found = nullptr;
  // Stops at the next id or past the higher type; types that lie between the two are stepped over.
  for (; at != list.items.end() && at->id == id && at->type <= high; ++at) {
    if (at->type == preferred) {
      return &*at;
    }
    // Only remembered, not returned: the preferred type may sort after this one.
    if (at->type == other && found == nullptr) {
      found = &*at;
    }
  }
  return found;
}

// Each field takes the property of its own type: an id may be stored with
// two (a date also written as text).
std::string text(const PropertyList& list, std::uint16_t id) {
  return textOf(findEither(list, id, kTypeString, kTypeString8));
}

// A stored zero is still a time; only a missing property or another type gives none.
std::optional<Time> timeOf(const Property* p) {
  if (p == nullptr || p->type != kTypeTime) {
    return std::nullopt;
  }
  return Time{p->integer};
}

// Asks for the time type itself, so a text stored under the same id cannot be taken in its place.
std::optional<Time> time(const PropertyList& list, std::uint16_t id) {
  return timeOf(list.find(id, kTypeTime));
}

// Accepts either width. Values that are really unsigned, such as flags, come out negative when the
// top bit is set; callers cast them back to std::uint32_t, which restores the same bits.
std::optional<std::int32_t> int32Of(const Property* p) {
  if (p == nullptr ||
      (p->type != kTypeInteger32 && p->type != kTypeInteger16)) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(p->integer);
}

std::optional<std::int32_t> int32(const PropertyList& list, std::uint16_t id) {
  return int32Of(findEither(list, id, kTypeInteger32, kTypeInteger16));
}

// Missing, of another type and stored false all read as false, unlike the optional results of the
// number helpers.
bool boolOf(const Property* p) {
  return p != nullptr && p->type == kTypeBoolean && p->integer != 0;
}

std::optional<double> realOf(const Property* p) {
  if (p == nullptr ||
      (p->type != kTypeFloating64 && p->type != kTypeFloating32)) {
    return std::nullopt;
  }
  return p->real;
}

// The property of a named one's id among `list`, or null.
const Property* named(const NameMap& names, const PropertyList& list,
                      const Guid& set, std::uint32_t lid) {
  // Id 0 means that the map has no such name, and must not be searched for. The property found may
  // be of any type, so each caller passes it through a helper such as timeOf() or textOf(), which
  // checks the type.
  const std::uint16_t id = names.idOf(set, lid);
  return id != 0 ? list.find(id) : nullptr;
}

// The multi-valued String or String8 values of `p`, in order.
std::vector<std::string> textsOf(const Property* p) {
  std::vector<std::string> out;
  // The type must carry the multiple flag: a single String gives an empty list, not a list of one.
  if (p == nullptr || (p->type != (kTypeMultiple | kTypeString) &&
                       p->type != (kTypeMultiple | kTypeString8))) {
    return out;
  }
  for (const Property& v : p->values) {
    out.push_back(v.text);
  }
  return out;
}

// Relies on fillMessage() having set `messageClass` and `sentRepresenting` already; both are read
// here rather than looked up again.
void fillAppointment(const Message& m, const NameMap& names, Appointment& a) {
  const PropertyList& p = m.properties;
  a.start =
      timeOf(named(names, p, kPsetidAppointment, kLidAppointmentStartWhole));
  a.end = timeOf(named(names, p, kPsetidAppointment, kLidAppointmentEndWhole));
  a.location = textOf(named(names, p, kPsetidAppointment, kLidLocation));
  a.allDay =
      boolOf(named(names, p, kPsetidAppointment, kLidAppointmentSubType));
  a.recurring = boolOf(named(names, p, kPsetidAppointment, kLidRecurring));
  // Tells meeting requests and answers from plain appointments, as itemKindOf() gives both the
  // same kind.
  a.meeting =
      startsWithIgnoringAsciiCase(m.messageClass, "IPM.Schedule.Meeting");
  a.organizer = textOf(named(names, p, kPsetidAppointment, kLidOrganizerAlias));
  // Without a stored organizer, the party the message was sent for stands in; it may be empty as
  // well.
  if (a.organizer.empty()) {
    a.organizer = m.sentRepresenting.name;
  }
}

void fillContact(const Message& m, const NameMap& names, Contact& c) {
  const PropertyList& p = m.properties;
  c.displayName = text(p, kIdDisplayName);
  c.fileUnder = textOf(named(names, p, kPsetidAddress, kLidFileUnder));
  c.givenName = text(p, kIdGivenName);
  c.middleName = text(p, kIdMiddleName);
  c.surname = text(p, kIdSurname);
  c.title = text(p, kIdTitle);
  c.company = text(p, kIdCompanyName);
  c.department = text(p, kIdDepartmentName);
  // The three addresses have the same set of ids, each set one stride after the last: for i = 2
  // every id below is moved by twice the stride.
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::uint32_t step = i * kLidEmailStride;
    ContactEmail e;
    e.address =
        textOf(named(names, p, kPsetidAddress, kLidEmail1EmailAddress + step));
    // An entry without an address is dropped even if it has a display name. The list closes up, so
    // the first element may come from the second or third entry.
    if (e.address.empty()) {
      continue;
    }
    e.displayName =
        textOf(named(names, p, kPsetidAddress, kLidEmail1DisplayName + step));
    e.addressType =
        textOf(named(names, p, kPsetidAddress, kLidEmail1AddressType + step));
    c.emails.push_back(std::move(e));
  }
  // Phones come in the order of the tag table, not of the file, and only those with a number.
  for (const ContactPhoneTag& phone : kContactPhoneTags) {
    std::string number = text(p, phone.id);
    if (!number.empty()) {
      c.phones.push_back({phone.kind, std::move(number)});
    }
  }
  c.homeAddress = textOf(named(names, p, kPsetidAddress, kLidHomeAddress));
  c.workAddress = textOf(named(names, p, kPsetidAddress, kLidWorkAddress));
}

// Status and percentage stay empty when not stored, so that "unknown" differs from 0. The
// percentage is passed on as stored, without scaling.
void fillTask(const Message& m, const NameMap& names, Task& t) {
  const PropertyList& p = m.properties;
  t.start = timeOf(named(names, p, kPsetidTask, kLidTaskStartDate));
  t.due = timeOf(named(names, p, kPsetidTask, kLidTaskDueDate));
  t.status = int32Of(named(names, p, kPsetidTask, kLidTaskStatus));
  t.percentComplete = realOf(named(names, p, kPsetidTask, kLidPercentComplete));
  t.complete = boolOf(named(names, p, kPsetidTask, kLidTaskComplete));
  t.owner = textOf(named(names, p, kPsetidTask, kLidTaskOwner));
}

void fillNote(const Message& m, const NameMap& names, Note& n) {
  const PropertyList& p = m.properties;
  n.color = int32Of(named(names, p, kPsetidNote, kLidNoteColor));
  n.width = int32Of(named(names, p, kPsetidNote, kLidNoteWidth));
  n.height = int32Of(named(names, p, kPsetidNote, kLidNoteHeight));
}

// The start and end come from the file as they are; the duration is read on its own and not
// checked against them.
void fillJournal(const Message& m, const NameMap& names, Journal& j) {
  const PropertyList& p = m.properties;
  j.start = timeOf(named(names, p, kPsetidLog, kLidLogStart));
  j.end = timeOf(named(names, p, kPsetidLog, kLidLogEnd));
  j.type = textOf(named(names, p, kPsetidLog, kLidLogType));
  j.typeDescription = textOf(named(names, p, kPsetidLog, kLidLogTypeDesc));
  j.duration = int32Of(named(names, p, kPsetidLog, kLidLogDuration));
}

}  // namespace

// Chooses by class prefix, ignoring ASCII case. Anything that matches none, the empty class
// included, is Mail.
ItemKind itemKindOf(const std::string& messageClass) {
  struct Prefix {
    const char* text;
    ItemKind kind;
  };
  static const Prefix kPrefixes[] = {
      {"IPM.Appointment", ItemKind::Appointment},
      {"IPM.Schedule.Meeting", ItemKind::Appointment},
      {"IPM.Contact", ItemKind::Contact},
      {"IPM.DistList", ItemKind::Contact},
      {"IPM.Task", ItemKind::Task},
      {"IPM.StickyNote", ItemKind::Note},
      {"IPM.Activity", ItemKind::Journal},
  };
  for (const Prefix& p : kPrefixes) {
    const std::size_t n = std::strlen(p.text);
    // The class itself, or one derived from it ("IPM.Contact.Custom").
    if (startsWithIgnoringAsciiCase(messageClass, p.text) &&
        (messageClass.size() == n || messageClass[n] == '.' ||
         p.kind == ItemKind::Task)) {
      return p.kind;
    }
  }
  return ItemKind::Mail;
}

// Fills the plain fields first and the part for the item's kind last, since that part reads some
// of them. `properties`, `names`, `codePage` and `internetCodePage` must be set beforehand.
void fillMessage(Message& m) {
  const PropertyList& p = m.properties;
  // Stands in for a message without a name map, so the fill functions can take a reference and
  // need no null check. Static, as `names` refers to it.
  static const NameMap kNoNames;
  const NameMap& names = m.names ? *m.names : kNoNames;
  m.messageClass = text(p, kIdMessageClass);
  m.kind = itemKindOf(m.messageClass);
  m.subject = text(p, kIdSubject);
  m.subjectPrefix = text(p, kIdSubjectPrefix);
  m.normalizedSubject = text(p, kIdNormalizedSubject);
  m.headers = text(p, kIdTransportMessageHeaders);

  m.sender.name = text(p, kIdSenderName);
  m.sender.address = text(p, kIdSenderEmailAddress);
  m.sender.addressType = text(p, kIdSenderAddressType);
  // As stored, until the recipients are read too: then
  // settleSmtpAddresses() completes every party's.
  m.sender.smtpAddress = text(p, kIdSenderSmtpAddress);
  m.sentRepresenting.name = text(p, kIdSentRepresentingName);
  m.sentRepresenting.address = text(p, kIdSentRepresentingEmailAddress);
  m.sentRepresenting.addressType = text(p, kIdSentRepresentingAddressType);
  m.sentRepresenting.smtpAddress = text(p, kIdSentRepresentingSmtpAddress);
  m.displayTo = text(p, kIdDisplayTo);
  m.displayCc = text(p, kIdDisplayCc);
  m.displayBcc = text(p, kIdDisplayBcc);

  m.sent = time(p, kIdClientSubmitTime);
  m.received = time(p, kIdMessageDeliveryTime);
  m.created = time(p, kIdCreationTime);
  m.modified = time(p, kIdLastModificationTime);
  m.importance = int32(p, kIdImportance);
  m.priority = int32(p, kIdPriority);
  m.sensitivity = int32(p, kIdSensitivity);
  // Without the property, `flags` keeps the value it had.
  if (const auto flags = int32(p, kIdMessageFlags)) {
    m.flags = static_cast<std::uint32_t>(*flags);
  }
  m.internetMessageId = text(p, kIdInternetMessageId);
  m.inReplyTo = text(p, kIdInReplyToId);
  m.references = text(p, kIdInternetReferences);
  m.conversationTopic = text(p, kIdConversationTopic);
  {
    // Categories are named by a string, not a number, so named() does not serve here; the test for
    // id 0 is the same.
    const std::uint16_t id = names.idOf(kPsPublicStrings, kNameKeywords);
    m.categories = textsOf(id != 0 ? p.find(id) : nullptr);
  }

  m.textBody = text(p, kIdBody);
  // Searched for without a type, as the body may be text or bytes; a property of any other type
  // leaves `htmlBody` alone.
  if (const Property* html = p.find(kIdHtml)) {
    if (isText(html)) {
      m.htmlBody = html->text;
    } else if (html->type == kTypeBinary) {
      // HTML kept as bytes is in the internet code page, which names the
      // charset it came in; without one, in the page of the strings.
      const std::string_view bytes(
          reinterpret_cast<const char*>(html->bytes.data()),
          html->bytes.size());
      std::string decoded;
      // UTF-16 has to be split off before the 8-bit decoder: there "A", stored as 0x41 0x00, would
      // read as two characters in a page that keeps ASCII.
      if (m.internetCodePage == kCodePageUtf16) {
        decoded = utf16leToUtf8(bytes);
      } else {
        const std::uint32_t page = isEightBitCodePage(m.internetCodePage)
                                       ? labelledCodePage(m.internetCodePage)
                                       : m.codePage;
        decoded = decodeCodePage(page, bytes);
      }
      // Done after decoding, when a terminator is a zero character in either form. Trimmed from
      // the bytes, a final ">" in UTF-16 (0x3E 0x00) would lose half of its unit.
      dropTrailingZeros(decoded);
      m.htmlBody = std::move(decoded);
    }
  }
  if (const Property* rtf = p.find(kIdRtfCompressed, kTypeBinary)) {
    // Kept compressed; nothing is unpacked here.
    m.rtfCompressed = rtf->bytes;
  }

  // Only the part that fits the kind is created. For Mail none is, so readers must check that a
  // part is there before using it.
  switch (m.kind) {
    case ItemKind::Appointment:
      fillAppointment(m, names, m.appointment.emplace());
      break;
    case ItemKind::Contact:
      fillContact(m, names, m.contact.emplace());
      break;
    case ItemKind::Task:
      fillTask(m, names, m.task.emplace());
      break;
    case ItemKind::Note:
      fillNote(m, names, m.note.emplace());
      break;
    case ItemKind::Journal:
      fillJournal(m, names, m.journal.emplace());
      break;
    case ItemKind::Mail:
      break;
  }
}

void fillRecipient(Recipient& r) {
  const PropertyList& p = r.properties;
  if (const auto type = int32(p, kIdRecipientType)) {
    // The flag bits are cleared before the range test, or a flagged recipient would read as
    // Unknown. The cast to unsigned makes one comparison enough for negative values too. With no
    // property stored, `type` keeps its earlier value.
    const std::uint32_t value =
        static_cast<std::uint32_t>(*type) & ~kRecipientTypeFlags;
    r.type =
        value <= 3 ? static_cast<RecipientType>(value) : RecipientType::Unknown;
  }
  r.address.name = text(p, kIdDisplayName);
  r.address.address = text(p, kIdEmailAddress);
  r.address.addressType = text(p, kIdAddressType);
  r.address.smtpAddress = text(p, kIdSmtpAddress);
}

// Texts that are not stored become empty and the rendering position becomes unset, while `method`
// and `size` keep what they held before.
void fillAttachment(Attachment& a) {
  const PropertyList& p = a.properties;
  a.longName = text(p, kIdAttachLongFilename);
  a.shortName = text(p, kIdAttachFilename);
  a.displayName = text(p, kIdDisplayName);
  a.extension = text(p, kIdAttachExtension);
  a.mimeTag = text(p, kIdAttachMimeTag);
  a.contentId = text(p, kIdAttachContentId);
  a.contentLocation = text(p, kIdAttachContentLocation);
  if (const auto method = int32(p, kIdAttachMethod)) {
    a.method = static_cast<std::uint32_t>(*method);
  }
  a.hidden = boolOf(p.find(kIdAttachmentHidden, kTypeBoolean));
  a.renderingPosition = int32(p, kIdRenderingPosition);
  if (const auto size = int32(p, kIdAttachSize)) {
    a.size = static_cast<std::uint32_t>(*size);
  }
}

}  // namespace kivmsg
