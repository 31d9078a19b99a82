/*
 * Writes a message, or the failure to read one, as one record of keys and values through a writer
 * `W`, so that the same code makes JSON text (JsonWriter) and a RecordTape. The record functions
 * open the object and keysAndWarnings fills it; messageKeys writes a message and attachmentJson
 * goes back into it for an embedded one, with a longer `where` path. One vector of warnings is
 * handed down through that recursion, and it is written only after the keys. A writer takes things
 * strictly in call order: one value after each key, and an end for each begin. The functions that
 * return a line run the same templates over a string.
 */
#include "reader/message_json.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "common/base64.h"
#include "container/ssfunctions.h"
#include "kivmsg/reader_view.h"
#include "reader/bodies.h"
#include "reader/json_writer.h"
#include "reader/record_tape.h"
#include "reader/warnings.h"

namespace kivreader {
namespace {

// An absent time is an explicit null, so the key is there in either case.
template <typename W>
void timeJson(W& w, const std::optional<kivmsg::Time>& t) {
  if (t) {
    w.string(kivmsg::formatTime(t->ticks));
  } else {
    w.null();
  }
}

// Writes keys into an object the caller has already opened and leaves it open: addressJson closes
// it at once, while the "recipients" list adds a "type" key first.
template <typename W>
void addressFields(W& w, const kivmsg::Address& a) {
  w.key("name");
  w.string(a.name);
  w.key("address");
  w.string(a.address);
  w.key("addressType");
  w.string(a.addressType);
  w.key("smtpAddress");
  w.string(a.smtpAddress);
}

template <typename W>
void addressJson(W& w, const kivmsg::Address& a) {
  w.beginObject();
  addressFields(w, a);
  w.endObject();
}

// Null for Unknown and for a value outside the enum; pass the result through nameOrNull, which
// turns it into a JSON null.
const char* recipientTypeName(kivmsg::RecipientType type) {
  switch (type) {
    case kivmsg::RecipientType::Originator:
      return "originator";
    case kivmsg::RecipientType::To:
      return "to";
    case kivmsg::RecipientType::Cc:
      return "cc";
    case kivmsg::RecipientType::Bcc:
      return "bcc";
    case kivmsg::RecipientType::Unknown:
      break;
  }
  return nullptr;
}

// Keeps the order of the message's own recipient list. With no match the array is empty, not null
// or missing.
template <typename W>
void recipientsOfType(W& w, const kivmsg::Message& m,
                      kivmsg::RecipientType type) {
  w.beginArray();
  for (const kivmsg::Recipient& r : m.recipients) {
    if (r.type == type) {
      addressJson(w, r.address);
    }
  }
  w.endArray();
}

// Takes the raw number as stored, which need not be one of the enum's values: one that matches no
// case leaves the switch and becomes "unknown". A method that is not stored at all is the caller's
// null instead.
const char* methodName(std::uint32_t method) {
  switch (static_cast<kivmsg::AttachMethod>(method)) {
    case kivmsg::AttachMethod::None:
      return "none";
    case kivmsg::AttachMethod::ByValue:
      return "byValue";
    case kivmsg::AttachMethod::ByReference:
      return "byReference";
    case kivmsg::AttachMethod::ByReferenceOnly:
      return "byReferenceOnly";
    case kivmsg::AttachMethod::EmbeddedMessage:
      return "embeddedMessage";
    case kivmsg::AttachMethod::Storage:
      return "ole";
    case kivmsg::AttachMethod::ByWebReference:
      return "byWebReference";
  }
  return "unknown";
}

// Never null, so its result can go straight to string(); a value that matches no case counts as
// "mail".
const char* kindName(kivmsg::ItemKind kind) {
  switch (kind) {
    case kivmsg::ItemKind::Mail:
      return "mail";
    case kivmsg::ItemKind::Appointment:
      return "appointment";
    case kivmsg::ItemKind::Contact:
      return "contact";
    case kivmsg::ItemKind::Task:
      return "task";
    case kivmsg::ItemKind::Note:
      return "note";
    case kivmsg::ItemKind::Journal:
      return "journal";
  }
  return "mail";
}

// The test must come before string(): that takes a string_view, and making one from a null pointer
// is undefined.
template <typename W>
void nameOrNull(W& w, const char* name) {
  if (name != nullptr) {
    w.string(name);
  } else {
    w.null();
  }
}

// Declared ahead because attachmentJson calls it for an embedded message, and it calls
// attachmentJson for each attachment.
template <typename W>
void messageKeys(W& w, const kivmsg::Message& m, const JsonOptions& options,
                 const std::string& where, std::vector<Warning>& met);

// An attachment's data as base64, read and encoded piece by piece into the
// line, which is sized for it first: the line is the only copy held.
template <typename W>
void dataJson(W& w, const kivmsg::AttachmentData& data) {
  // 65,535 bytes, which become 87,380 characters. Were a full piece not a multiple of three,
  // base64 would pad its end, and the padding would stand in the middle of the value.
  constexpr std::size_t kPiece = 3 * 21845;  // whole groups of 3 bytes
  const std::uint32_t size = data.size();
  // The writer's own text, open inside a string value: until endRawString() nothing else may be
  // written through `w`.
  std::string& out = w.beginRawString();
  // With room for the rest of the line: pages reserved but never written
  // cost no memory, and a line grown by doubling would hold the data twice.
  out.reserve(out.size() + (std::size_t(size) + 2) / 3 * 4 + size / 8 +
              (64 << 10));
  // No larger than the data: 100 bytes take a buffer of 100. For size 0 it is empty and the loop
  // is not entered, so the value is an empty string.
  std::vector<unsigned char> piece(std::min<std::size_t>(kPiece, size));
  // 64 bits wide, so that adding the last piece to an offset near the top of the 32-bit `size`
  // cannot wrap to a small number and start over.
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t got = data.read(offset, piece.data(), piece.size());
    kivcommon::appendBase64(out, piece.data(), got);
    offset += got;
    // A short read is the last one, and what it gave is already encoded. Stopping here also keeps
    // a read that gives nothing from looping forever with `offset` unmoved, and keeps a piece of
    // odd length from being followed by another.
    if (got < piece.size()) {
      break;
    }
  }
  w.endRawString();
}

// `where` is the path of the message that holds the attachment, not of the attachment itself;
// `met` collects what an embedded message adds.
template <typename W>
void attachmentJson(W& w, const kivmsg::Attachment& a,
                    const JsonOptions& options, const std::string& where,
                    std::vector<Warning>& met) {
  w.beginObject();
  w.key("fileName");
  // The long name, else the short one; "shortName" below is written either way, so a reader can
  // tell which was used.
  w.string(a.longName.empty() ? a.shortName : a.longName);
  w.key("shortName");
  w.string(a.shortName);
  w.key("displayName");
  w.string(a.displayName);
  w.key("extension");
  w.string(a.extension);
  w.key("mimeTag");
  w.string(a.mimeTag);
  w.key("method");
  nameOrNull(w, a.method ? methodName(*a.method) : nullptr);
  w.key("contentId");
  w.string(a.contentId);
  w.key("contentLocation");
  w.string(a.contentLocation);
  w.key("hidden");
  w.boolean(a.hidden);
  w.key("renderingPosition");
  w.optional(a.renderingPosition);
  // What the file delivers, found without reading a byte of it.
  w.key("size");
  w.number(std::int64_t(a.data.present() ? a.data.size() : 0));
  // With no data present the key is left out, while data that is present but empty gives "data" as
  // an empty string; "size" is 0 for both.
  if (options.withData && a.data.present()) {
    w.key("data");
    dataJson(w, a.data);
  }
  if (a.message) {
    w.key("message");
    w.beginObject();
    // The embedded message gets its own path but the same `options` and `met`: its attachments
    // carry data too if asked for, and its warnings end up in the outermost record's list.
    messageKeys(w, *a.message, options, embeddedPath(where, a), met);
    w.endObject();
  }
  w.endObject();
}

template <typename W>
void appointmentJson(W& w, const kivmsg::Appointment& a) {
  w.beginObject();
  w.key("start");
  timeJson(w, a.start);
  w.key("end");
  timeJson(w, a.end);
  w.key("location");
  w.string(a.location);
  w.key("allDay");
  w.boolean(a.allDay);
  w.key("recurring");
  w.boolean(a.recurring);
  w.key("meeting");
  w.boolean(a.meeting);
  w.key("organizer");
  w.string(a.organizer);
  w.endObject();
}

template <typename W>
void contactJson(W& w, const kivmsg::Contact& c) {
  w.beginObject();
  // Pointers, so that no string is copied; the order of the table is the order of the keys in the
  // record.
  const std::pair<const char*, const std::string*> names[] = {
      {"displayName", &c.displayName}, {"fileUnder", &c.fileUnder},
      {"givenName", &c.givenName},     {"middleName", &c.middleName},
      {"surname", &c.surname},         {"title", &c.title},
      {"company", &c.company},         {"department", &c.department},
  };
  for (const auto& [key, value] : names) {
    w.key(key);
    w.string(*value);
  }
  w.key("emails");
  w.beginArray();
  for (const kivmsg::ContactEmail& e : c.emails) {
    w.beginObject();
    w.key("displayName");
    w.string(e.displayName);
    w.key("address");
    w.string(e.address);
    w.key("addressType");
    w.string(e.addressType);
    w.endObject();
  }
  w.endArray();
  w.key("phones");
  w.beginArray();
  for (const kivmsg::ContactPhone& p : c.phones) {
    w.beginObject();
    w.key("kind");
    w.string(p.kind);
    w.key("number");
    w.string(p.number);
    w.endObject();
  }
  w.endArray();
  w.key("homeAddress");
  w.string(c.homeAddress);
  w.key("workAddress");
  w.string(c.workAddress);
  w.endObject();
}

// Dates, status and percentage are null where not stored, so a task at 0 percent differs from one
// that does not say.
template <typename W>
void taskJson(W& w, const kivmsg::Task& t) {
  w.beginObject();
  w.key("start");
  timeJson(w, t.start);
  w.key("due");
  timeJson(w, t.due);
  w.key("status");
  w.optional(t.status);
  w.key("percentComplete");
  w.optional(t.percentComplete);
  w.key("complete");
  w.boolean(t.complete);
  w.key("owner");
  w.string(t.owner);
  w.endObject();
}

template <typename W>
void messageKeys(W& w, const kivmsg::Message& m, const JsonOptions& options,
                 const std::string& where, std::vector<Warning>& met) {
  w.key("messageClass");
  w.string(m.messageClass);
  w.key("kind");
  w.string(kindName(m.kind));
  w.key("subject");
  w.string(m.subject);
  // The date chosen for the message and the name of its source belong together: where datedBy
  // finds none, "date" and "dateFrom" are both null. The separate times below are written whatever
  // was chosen.
  const std::optional<kivmsg::MessageDate> date = kivmsg::datedBy(m);
  w.key("date");
  timeJson(w, date ? std::optional<kivmsg::Time>(date->time) : std::nullopt);
  w.key("dateFrom");
  nameOrNull(w, date ? kivmsg::dateSourceName(date->source) : nullptr);
  w.key("sent");
  timeJson(w, m.sent);
  w.key("received");
  timeJson(w, m.received);
  w.key("created");
  timeJson(w, m.created);
  w.key("modified");
  timeJson(w, m.modified);
  w.key("from");
  addressJson(w, m.sender);
  w.key("sentRepresenting");
  addressJson(w, m.sentRepresenting);
  // The three lists hold only recipients of their own type; an originator or one of unknown type
  // appears under "recipients" alone, which lists them all.
  w.key("to");
  recipientsOfType(w, m, kivmsg::RecipientType::To);
  w.key("cc");
  recipientsOfType(w, m, kivmsg::RecipientType::Cc);
  w.key("bcc");
  recipientsOfType(w, m, kivmsg::RecipientType::Bcc);
  w.key("displayTo");
  w.string(m.displayTo);
  w.key("displayCc");
  w.string(m.displayCc);
  w.key("displayBcc");
  w.string(m.displayBcc);
  w.key("recipients");
  w.beginArray();
  for (const kivmsg::Recipient& r : m.recipients) {
    w.beginObject();
    addressFields(w, r.address);
    w.key("type");
    nameOrNull(w, recipientTypeName(r.type));
    w.endObject();
  }
  w.endArray();
  w.key("messageId");
  w.string(m.internetMessageId);
  w.key("inReplyTo");
  w.string(m.inReplyTo);
  w.key("references");
  w.string(m.references);
  w.key("conversationTopic");
  w.string(m.conversationTopic);
  w.key("importance");
  w.optional(m.importance);
  w.key("priority");
  w.optional(m.priority);
  w.key("sensitivity");
  w.optional(m.sensitivity);
  w.key("flags");
  // Without stored flags the whole object is null, so that a false "read" is not mistaken for a
  // message that says nothing about it.
  if (m.flags) {
    w.beginObject();
    w.key("value");
    w.number(std::int64_t(*m.flags));
    w.key("read");
    w.boolean(m.read());
    w.key("unsent");
    w.boolean(m.unsent());
    w.key("hasAttachments");
    w.boolean(m.hasAttachments());
    w.endObject();
  } else {
    w.null();
  }
  w.key("categories");
  w.beginArray();
  for (const std::string& c : m.categories) {
    w.string(c);
  }
  w.endArray();
  w.key("headers");
  w.string(m.headers);
  // Asks for both bodies, deriving those not stored. It must live until both are written, as
  // `text` and `html` below refer into it.
  const Bodies bodies = messageBodies(m);
  // Ties the damage to this message's path, since `met` also holds that of the messages embedded
  // in it.
  addWarnings(where, bodies.warnings, met);
  const Body& text = bodies.text;
  w.key("body");
  w.string(text.text);
  w.key("bodySource");
  nameOrNull(w, sourceName(text.source));
  const Body& html = bodies.html;
  w.key("htmlBody");
  w.string(html.text);
  w.key("htmlBodySource");
  nameOrNull(w, sourceName(html.source));
  // The bytes as the message holds them, still compressed, whether or not a body was derived from
  // them.
  w.key("rtfCompressed");
  // Straight into the line: base64 needs no escaping.
  kivcommon::appendBase64(w.beginRawString(), m.rtfCompressed.data(),
                          m.rtfCompressed.size());
  w.endRawString();
  w.key("codePage");
  w.number(std::int64_t(m.codePage));
  w.key("codePageRecorded");
  w.boolean(m.codePageRecorded());
  w.key("codePageFrom");
  w.string(kivmsg::codePageSourceName(m.codePageSource));
  w.key("internetCodePage");
  // Zero stands for a code page that is not given, and is written as null.
  if (m.internetCodePage != 0) {
    w.number(std::int64_t(m.internetCodePage));
  } else {
    w.null();
  }
  w.key("attachments");
  w.beginArray();
  for (const kivmsg::Attachment& a : m.attachments) {
    attachmentJson(w, a, options, where, met);
  }
  w.endArray();
  // These last three keys are left out, not null, where the message has no such part.
  if (m.appointment) {
    w.key("appointment");
    appointmentJson(w, *m.appointment);
  }
  if (m.contact) {
    w.key("contact");
    contactJson(w, *m.contact);
  }
  if (m.task) {
    w.key("task");
    taskJson(w, *m.task);
  }
}

std::size_t addressEstimate(const kivmsg::Address& a) {
  return a.name.size() + a.address.size() + a.addressType.size() +
         a.smtpAddress.size() + 64;  // keys, quotes, braces
}

// A guess at the length of a message's keys from what they hold, to reserve
// the line at once: a line of 10,000 recipients grown by doubling touched
// twice its memory and copied it at each step. Too much costs nothing, as
// reserved pages never written are never touched; too little costs one
// doubling at the end.
std::size_t lineEstimate(const kivmsg::Message& m) {
  // The length of each text before escaping, and for the RTF that of its base64: 10 bytes give (10
  // + 2) / 3 * 4 = 16 characters. Attachment data is not counted, as dataJson reserves room for it
  // when it gets there.
  std::size_t bytes =
      2048 + m.subject.size() + m.displayTo.size() + m.displayCc.size() +
      m.displayBcc.size() + m.internetMessageId.size() + m.inReplyTo.size() +
      m.references.size() + m.conversationTopic.size() + m.headers.size() +
      m.textBody.size() + m.htmlBody.size() + addressEstimate(m.sender) +
      addressEstimate(m.sentRepresenting) +
      (m.rtfCompressed.size() + 2) / 3 * 4;
  // The size is read from bytes 4 to 7, so fewer than eight bytes would mean reading past the end.
  if (m.rtfCompressed.size() >= 8) {
    // A body made from the RTF is at most about its decompressed size,
    // which its header gives, bounded by what the contents can expand to;
    // both made from it (neither stored) is rare enough to cost a doubling.
    const unsigned char* h = m.rtfCompressed.data();
    const std::uint32_t rawSize = SSFUNCTIONS::readU32(h + 4);
    // The header's number is only a claim from the message: with 1,000 bytes stored and
    // 4,000,000,000 claimed, this adds 9,000 and not four gigabytes.
    bytes += std::min<std::size_t>(rawSize, m.rtfCompressed.size() * 9);
  }
  // A name of 20 bytes, two addresses of 30 and a type of 4 make 84 + 64 = 148, so this recipient
  // adds 2 * 148 + 16 = 312.
  for (const kivmsg::Recipient& r : m.recipients) {
    // Once among the recipients and once under its type.
    bytes += 2 * addressEstimate(r.address) + 16;
  }
  for (const std::string& c : m.categories) {
    bytes += c.size() + 4;
  }
  for (const kivmsg::Attachment& a : m.attachments) {
    bytes += 512 + a.longName.size() + a.shortName.size() +
             a.displayName.size() + a.contentLocation.size();
    // Follows the same nesting as attachmentJson, so the outermost call covers the whole line.
    if (a.message) {
      bytes += lineEstimate(*a.message);
    }
  }
  return bytes;
}

}  // namespace

// The keys that a success and a failure begin with alike, written into an object already open. The
// name goes through fileName(), not string(), which would replace bytes that are not UTF-8 and
// lose the name.
template <typename W>
void fileKeys(W& w, int schema, const std::string& file, bool ok) {
  w.key("schema");
  w.number(std::int64_t(schema));
  w.key("file");
  w.fileName(file);
  w.key("ok");
  w.boolean(ok);
}

namespace {

// The message's keys, then its warnings; last, since the data read for
// the keys may have met damage.
template <typename W>
void keysAndWarnings(W& w, const kivmsg::Message& m, const std::string& where,
                     const JsonOptions& options, std::vector<Warning>& met) {
  // A list of this record's own: `met` may already hold warnings from earlier calls, which must
  // not show up in this record.
  std::vector<Warning> bodies;
  messageKeys(w, m, options, where, bodies);
  w.key("warnings");
  w.beginArray();
  for (const Warning& warning : gatherWarnings(m, bodies, where)) {
    w.beginObject();
    w.key("kind");
    w.string(kivmsg::warningKindName(warning.kind));
    w.key("where");
    w.string(warning.where);
    w.key("what");
    w.string(warning.what);
    w.endObject();
  }
  w.endArray();
  // Appended, so what the caller had stays. Only what was met while writing the keys is handed
  // back, not the gathered list written above.
  met.insert(met.end(), bodies.begin(), bodies.end());
}

}  // namespace

// A whole file's message, so its path begins at "/".
template <typename W>
void fileRecord(W& w, const std::string& file, const kivmsg::Message& m,
                const JsonOptions& options, std::vector<Warning>& met) {
  w.beginObject();
  fileKeys(w, kJsonSchemaVersion, file, true);
  keysAndWarnings(w, m, "/", options, met);
  w.endObject();
}

// A record without the schema, file and ok keys; `where` is the path the message's warnings start
// from.
template <typename W>
void messageRecord(W& w, const kivmsg::Message& m, const std::string& where,
                   const JsonOptions& options, std::vector<Warning>& met) {
  w.beginObject();
  keysAndWarnings(w, m, where, options, met);
  w.endObject();
}

// Holds no message keys and no warnings, only the error after "ok": false. The schema number is
// the caller's, whereas fileRecord writes kJsonSchemaVersion itself.
template <typename W>
void failureRecord(W& w, const std::string& file, const std::string& code,
                   const std::string& message, int schema) {
  w.beginObject();
  fileKeys(w, schema, file, false);
  w.key("error");
  w.beginObject();
  w.key("code");
  w.string(code);
  w.key("message");
  w.string(message);
  w.endObject();
  w.endObject();
}

std::string fileJsonLine(const std::string& file, const kivmsg::Message& m,
                         const JsonOptions& options,
                         std::vector<Warning>& met) {
  std::string line;
  // And the line end that the caller adds.
  line.reserve(lineEstimate(m) + file.size() + 1);
  // Holds a reference to `line`, which must therefore outlive it; it buffers no text of its own,
  // so the line is whole once fileRecord returns.
  JsonWriter w(line);
  fileRecord(w, file, m, options, met);
  return line;
}

std::string failureJsonLine(const std::string& file, const std::string& code,
                            const std::string& message, int schema) {
  std::string line;
  JsonWriter w(line);
  failureRecord(w, file, code, message, schema);
  return line;
}

// The writers the record is written with.
template void fileKeys(JsonWriter&, int, const std::string&, bool);
// The templates are defined here, so code elsewhere can link only against the instantiations
// listed. A new writer type needs a line for each function it uses, and must offer every method
// these call, beginRawString() included.
template void fileKeys(RecordTape&, int, const std::string&, bool);
template void fileRecord(JsonWriter&, const std::string&,
                         const kivmsg::Message&, const JsonOptions&,
                         std::vector<Warning>&);
template void fileRecord(RecordTape&, const std::string&,
                         const kivmsg::Message&, const JsonOptions&,
                         std::vector<Warning>&);
template void messageRecord(JsonWriter&, const kivmsg::Message&,
                            const std::string&, const JsonOptions&,
                            std::vector<Warning>&);
template void messageRecord(RecordTape&, const kivmsg::Message&,
                            const std::string&, const JsonOptions&,
                            std::vector<Warning>&);
template void failureRecord(JsonWriter&, const std::string&, const std::string&,
                            const std::string&, int);
template void failureRecord(RecordTape&, const std::string&, const std::string&,
                            const std::string&, int);

}  // namespace kivreader
