// A message file as a typed model: the message, its recipients and its
// attachments, embedded messages as messages of their own, each with every
// property it stores and the fields a reader asks for, typed. Loading never
// fails on damage: what a damaged property stream cost is a warning on the
// object it belongs to, what the compound file itself met (bytes past its
// end, chains that loop or break, claims beyond the file) and embedded
// messages nested past the limit are warnings on the top message, and
// everything readable stays readable; each warning has a kind a program can
// test (kivmsg/warning.h). Attachment data is not read until asked for;
// what its reads meet, AttachmentData::warnings() says.
//
// Threads: separate loads, and what they give, are independent. Nothing
// changes a loaded Message behind its user's back, so any number of
// threads may read one at once, its fields and const members, its
// attachment data included: the data's reads take one lock for the file,
// since they share its position, so reads of one file's attachments run
// one at a time. Changing, moving or destroying a Message or an
// AttachmentData must not overlap another use of that same object; a copy
// of an AttachmentData is an object of its own, and keeps the file open
// after the Message is gone.

#ifndef KIVMSG_INCLUDE_KIVMSG_MESSAGE_H_
#define KIVMSG_INCLUDE_KIVMSG_MESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivmsg/export.h"
#include "kivmsg/property.h"
#include "kivmsg/rtf.h"
#include "kivmsg/warning.h"

namespace kivmsg {

// A point in time: 100 ns ticks since 1601-01-01 UTC. formatTime() writes
// it in ISO 8601.
struct Time {
  std::int64_t ticks = 0;
};

// One party: display name, address, address type ("SMTP", "EX"), and the
// SMTP address where the file gives one.
struct Address {
  std::string name;
  std::string address;
  std::string addressType;
  std::string smtpAddress;
};

enum class RecipientType { Originator = 0, To = 1, Cc = 2, Bcc = 3, Unknown };

struct Recipient {
  // The number in its storage's name (__recip_version1.0_#0000000A is 10).
  std::uint32_t number = 0;
  RecipientType type = RecipientType::Unknown;  // from 0C15
  Address address;                              // 3001, 3003, 3002, 39FE
  PropertyList properties;
  std::vector<Warning> warnings;
};

namespace detail {
class DataSource;
}

// An attachment's bytes, read from the open file when asked: nothing is read
// at load. Reading in pieces by offset costs time in proportion to the
// bytes read, so a large attachment can be copied in constant memory. Copies
// share the one source.
class KIVMSG_API AttachmentData {
 public:
  AttachmentData();
  ~AttachmentData();
  AttachmentData(const AttachmentData&);
  AttachmentData& operator=(const AttachmentData&);
  AttachmentData(AttachmentData&&) noexcept;
  AttachmentData& operator=(AttachmentData&&) noexcept;

  // False when the attachment has no data stream.
  bool present() const;
  // What the directory claims, without reading anything.
  std::uint32_t declaredSize() const;
  // What the file actually delivers: the claim cut where the stream's blocks
  // end, and where the load's attachments together have delivered as many
  // bytes as the file holds (only entries that share blocks reach that; an
  // attachment counts once, however often it is read). Follows the block
  // chain once, reads no data.
  std::uint32_t size() const;
  // Copies up to `length` bytes from `offset` into `buffer` and returns how
  // many: fewer only at the end of the data.
  [[nodiscard]] std::size_t read(std::uint64_t offset, unsigned char* buffer,
                                 std::size_t length) const;
  // Every byte, into one buffer.
  Bytes bytes() const;
  // The damage that size(), read() and bytes() have met so far, each kind
  // once: a chain that ends short of the declared size, blocks past the
  // end of the file (read as zero), data cut where the file's attachments
  // passed the file's size (LimitReached), ... Empty while everything
  // read was the file's own bytes. The load's warnings cannot hold these,
  // since the load reads no data: ask after reading.
  std::vector<Warning> warnings() const;
  // Writes every byte to file descriptor `fd` as it is read, in constant
  // memory; into a regular file the kernel copies the runs of blocks that
  // lie in one piece in the file. Returns 0, or the errno of the write that
  // failed (the copy stops there).
  [[nodiscard]] int writeTo(int fd) const;

 private:
  friend class detail::DataSource;
  std::shared_ptr<detail::DataSource> source;
};

// PidTagAttachMethod.
enum class AttachMethod {
  None = 0,
  ByValue = 1,
  ByReference = 2,
  ByReferenceOnly = 4,
  EmbeddedMessage = 5,
  Storage = 6,  // an OLE object
  ByWebReference = 7,
};

struct Message;

struct KIVMSG_API Attachment {
  Attachment();
  ~Attachment();
  Attachment(Attachment&&) noexcept;
  Attachment& operator=(Attachment&&) noexcept;

  std::uint32_t number = 0;     // from __attach_version1.0_#XXXXXXXX
  std::string longName;         // 3707
  std::string shortName;        // 3704, the 8.3 form
  std::string displayName;      // 3001
  std::string extension;        // 3703
  std::string mimeTag;          // 370E
  std::string contentId;        // 3712
  std::string contentLocation;  // 3713
  // 3705 as stored; the values AttachMethod names, or any other.
  std::optional<std::uint32_t> method;
  bool hidden = false;                            // 7FFE
  std::optional<std::int32_t> renderingPosition;  // 370B
  std::optional<std::uint32_t> size;              // 0E20, as the file states it
  // 3701 as Binary. Its Property in `properties` holds no bytes: the
  // value is read here, when asked.
  AttachmentData data;
  // The embedded message (3701 as Object, method 5), or null.
  std::unique_ptr<Message> message;
  PropertyList properties;
  std::vector<Warning> warnings;

  // The long name, else the short one, else the display name.
  const std::string& fileName() const;
};

// What the message class says the item is.
enum class ItemKind {
  Mail,
  Appointment,  // IPM.Appointment, and meetings: IPM.Schedule.Meeting.*
  Contact,      // IPM.Contact, IPM.DistList
  Task,         // IPM.Task, IPM.TaskRequest.*
  Note,         // IPM.StickyNote
  Journal,      // IPM.Activity
};

struct Appointment {
  std::optional<Time> start;  // PidLidAppointmentStartWhole
  std::optional<Time> end;    // PidLidAppointmentEndWhole
  std::string location;       // PidLidLocation
  bool allDay = false;        // PidLidAppointmentSubType
  bool recurring = false;     // PidLidRecurring
  bool meeting = false;       // a meeting request, response or cancellation
  // PidLidOrganizerAlias where stored, else the sent-representing name.
  std::string organizer;
};

struct ContactEmail {
  std::string displayName;  // PidLidEmailNDisplayName
  std::string address;      // PidLidEmailNEmailAddress
  std::string addressType;  // PidLidEmailNAddressType
};

struct ContactPhone {
  const char* kind;  // "business", "home", "mobile", ...
  std::string number;
};

struct Contact {
  std::string displayName;  // 3001
  std::string fileUnder;    // PidLidFileUnder
  std::string givenName;    // 3A06
  std::string middleName;   // 3A44
  std::string surname;      // 3A11
  std::string title;        // 3A17, the job title
  std::string company;      // 3A16
  std::string department;   // 3A18
  // PidLidEmail1 to 3, in that order; those the file has no address for
  // are left out.
  std::vector<ContactEmail> emails;
  std::vector<ContactPhone> phones;  // in the order of kinds, stored ones
  std::string homeAddress;           // PidLidHomeAddress
  std::string workAddress;           // PidLidWorkAddress
};

struct Task {
  std::optional<Time> start;  // PidLidTaskStartDate
  std::optional<Time> due;    // PidLidTaskDueDate
  // PidLidTaskStatus: 0 not started, 1 in progress, 2 complete, 3 waiting
  // on someone else, 4 deferred.
  std::optional<std::int32_t> status;
  std::optional<double> percentComplete;  // PidLidPercentComplete, 0 to 1
  bool complete = false;                  // PidLidTaskComplete
  std::string owner;                      // PidLidTaskOwner
};

struct Note {
  std::optional<std::int32_t> color;   // PidLidNoteColor
  std::optional<std::int32_t> width;   // PidLidNoteWidth
  std::optional<std::int32_t> height;  // PidLidNoteHeight
};

struct Journal {
  std::optional<Time> start;             // PidLidLogStart
  std::optional<Time> end;               // PidLidLogEnd
  std::string type;                      // PidLidLogType
  std::string typeDescription;           // PidLidLogTypeDesc
  std::optional<std::int32_t> duration;  // PidLidLogDuration, minutes
};

// Where the code page of a message's 8-bit strings came from, first that
// applies.
enum class CodePageSource {
  Message,  // 3FFD, the message code page
  Locale,   // the ANSI code page of the message locale 3FF1
  Headers,  // the charset of the transport headers' Content-Type
  Parent,   // the enclosing message's, for an embedded message
  Default,  // none of these, or a page this machine cannot convert: 1252
};

// "message", "locale", "headers", "parent", "default".
KIVMSG_API const char* codePageSourceName(CodePageSource source);

struct KIVMSG_API Message {
  Message();
  ~Message();
  Message(Message&&) noexcept;
  Message& operator=(Message&&) noexcept;

  std::string messageClass;           // 001A
  ItemKind kind = ItemKind::Mail;     // from the message class
  std::string subject;                // 0037
  std::string subjectPrefix;          // 003D
  std::string normalizedSubject;      // 0E1D
  Address sender;                     // 0C1A, 0C1F, 0C1E, 5D01
  Address sentRepresenting;           // 0042, 0065, 0064, 5D02
  std::string displayTo;              // 0E04, as stored
  std::string displayCc;              // 0E03
  std::string displayBcc;             // 0E02
  std::vector<Recipient> recipients;  // in storage-number order

  std::optional<Time> sent;      // 0039
  std::optional<Time> received;  // 0E06
  std::optional<Time> created;   // 3007
  std::optional<Time> modified;  // 3008

  std::optional<std::int32_t> importance;   // 0017: 0 low, 1 normal, 2 high
  std::optional<std::int32_t> priority;     // 0026: -1, 0, 1
  std::optional<std::int32_t> sensitivity;  // 0036: 0 to 3
  std::optional<std::uint32_t> flags;       // 0E07
  bool read() const;                        // flags 0x01
  bool unsent() const;                      // flags 0x08
  bool hasAttachments() const;              // flags 0x10

  std::string internetMessageId;        // 1035
  std::string inReplyTo;                // 1042
  std::string references;               // 1039
  std::string conversationTopic;        // 0070
  std::vector<std::string> categories;  // Keywords, PS_PUBLIC_STRINGS
  std::string headers;                  // 007D, the transport headers

  std::string textBody;  // 1000
  // 1013 stored as String, as String8, or as Binary in the message's code
  // page.
  std::string htmlBody;
  Bytes rtfCompressed;  // 1009, as stored
  // rtfCompressed decompressed, on each call (TooShort where it is empty).
  [[nodiscard]] RtfResult rtf() const;

  std::vector<Attachment> attachments;  // in storage-number order

  // Set by kind; the others stay empty.
  std::optional<Appointment> appointment;
  std::optional<Contact> contact;
  std::optional<Task> task;
  std::optional<Note> note;
  std::optional<Journal> journal;

  // The code page that the String8 values of the message, its recipients
  // and its attachments were read in, and where it came from. The HTML
  // body kept as bytes is in the internet code page where one is stored,
  // and so is an 8-bit text body where an 8-bit page can hold it (not
  // UTF-8, UTF-7 or US-ASCII; an ISO-2022 page in its script's 8-bit
  // page).
  std::uint32_t codePage = 1252;
  CodePageSource codePageSource = CodePageSource::Default;
  std::uint32_t internetCodePage = 0;  // 3FDE as stored; 0: none
  // Whether the page came from the message's own properties (message,
  // locale or headers), not from its parent or the default.
  bool codePageRecorded() const;

  // The 32-byte (24 in an embedded message) header of the property stream.
  std::uint32_t nextRecipientId = 0;
  std::uint32_t nextAttachmentId = 0;
  std::uint32_t recipientCount = 0;
  std::uint32_t attachmentCount = 0;

  PropertyList properties;
  // Shared by the message and every message embedded in it.
  std::shared_ptr<const NameMap> names;
  // What this message's storage cost (its property stream, its children);
  // the top message also holds the compound file's notes of damage met
  // during the load, and one for embedded messages nested too deep.
  std::vector<Warning> warnings;

  // The named property with that name among this message's properties, or
  // null.
  const Property* findNamed(const Guid& set, std::uint32_t lid) const;
  const Property* findNamed(const Guid& set, const std::string& name) const;
};

// The container's result codes, as Storage::result() gives them.
enum class OpenResult {
  Success = 0,
  CannotOpen = 1,
  BadSignature = 2,
  BadHeader = 3
};

struct LoadResult {
  OpenResult result = OpenResult::CannotOpen;
  // Why the file did not open, in words; empty on success.
  std::string error;
  // Null unless the file opened.
  std::unique_ptr<Message> message;

  [[nodiscard]] bool ok() const { return result == OpenResult::Success; }
};

// Opens `path` and loads its model. A damaged file never fails here once
// the container opens it: the damage becomes warnings. Throws only when
// memory runs out.
[[nodiscard]] KIVMSG_API LoadResult load(const std::string& path);

// The same for a file held in memory (fetched from object storage, a
// database blob, an attachment of another message): what load() gives for a
// file of these bytes. The bytes are taken over, so pass them with
// std::move to copy nothing; the message and its attachment data keep them
// alive.
[[nodiscard]] KIVMSG_API LoadResult loadBytes(std::string bytes);

// "Success", "CannotOpen", "BadSignature", "BadHeader"; "Unknown" for any
// other number.
KIVMSG_API const char* resultName(OpenResult result);

// Why a file did not open, in words, ending in the result's name: for
// CannotOpen, `error` is the errno of the open that failed ("cannot open:
// No such file or directory (CannotOpen)"). load() puts these words in
// LoadResult::error.
[[nodiscard]] KIVMSG_API std::string openFailureReason(OpenResult result,
                                                       int error = 0);

}  // namespace kivmsg

#endif  // KIVMSG_INCLUDE_KIVMSG_MESSAGE_H_
