// The typed model: what each field is read from, the order of recipients
// and attachments, attachment data read only when asked, embedded messages
// and the item kinds beside mail.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kivmsg/message.h"
#include "message/tags.h"
#include "message/typed_fields.h"
#include "testing/example_message.h"
#include "testing/temp_file.h"
#include "testing/turkish_locale.h"
#include "tests/message/msg_builder.h"

namespace kivmsg {
namespace {

using kivtest::attachment;
using kivtest::Bytes;
using kivtest::le;
using kivtest::MsgBuilder;
using kivtest::recipient;

using Loaded = kivtest::LoadedImage;
using kivtest::loadBuilt;

// Gives the 8 bytes of a time value, lowest first: 1000 is 0x3E8 and becomes E8 03 and six zeros.
Bytes timeBytes(std::int64_t ticks) {
  return le(static_cast<std::uint64_t>(ticks), 8);
}

// The reason is the one the load's own open met, in the system's words.
TEST(MessageLoad, SaysWhyAFileDidNotOpen) {
  kivtest::TempFile missing;
  kivtest::TempFile folder;
  std::filesystem::create_directory(folder.path);
  kivtest::TempFile file(kivtest::exampleMessage());
  kivtest::TempFile loop;
  // The link names itself as its target, so following it can't end and the system gives up.
  std::filesystem::create_symlink(loop.path, loop.path);
  struct Case {
    const char* what;
    std::string path;
    const char* error;
  };
  // The words between "cannot open: " and the bracket are the system's texts for ENOENT, EISDIR,
  // ENOTDIR, ENAMETOOLONG and ELOOP. The 300 letters exceed the 255 bytes that common file systems
  // allow for one name.
  const Case cases[] = {
      {"a name in a folder that is not there", missing.path + "/x.msg",
       "cannot open: No such file or directory (CannotOpen)"},
      {"a folder", folder.path, "cannot open: Is a directory (CannotOpen)"},
      {"a path through a file", file.path + "/x.msg",
       "cannot open: Not a directory (CannotOpen)"},
      {"a name longer than a folder may hold",
       folder.path + "/" + std::string(300, 'x'),
       "cannot open: File name too long (CannotOpen)"},
      {"a link to itself", loop.path,
       "cannot open: Too many levels of symbolic links (CannotOpen)"},
  };
  // Each failure must be complete: the result code, a null message and the exact text, so that a
  // caller can rely on any one of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LoadResult r = load(c.path);
    EXPECT_EQ(OpenResult::CannotOpen, r.result);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(nullptr, r.message);
    EXPECT_EQ(c.error, r.error);
  }
  // The file used as a folder in "a path through a file" loads well by its own name, so the
  // failure above came from the path and not from the content.
  EXPECT_TRUE(load(file.path).ok());
}

TEST(MessageModel, ReadsTheMailFieldsFromTheirProperties) {
  MsgBuilder b;
  // The values are chosen to tell the fields apart: four different times, and different texts for
  // sender and represented sender. The creation time is stored twice under one id, first as a time
  // and last as text, and only the first may count.
  b.text("", kIdMessageClass, "IPM.Note")
      .text("", kIdSubject, "RE: Plans")
      .text("", kIdSubjectPrefix, "RE: ")
      .text("", kIdNormalizedSubject, "Plans")
      .text("", kIdSenderName, "Ann")
      .text("", kIdSenderEmailAddress, "/O=ORG/CN=ANN")
      .text("", kIdSenderAddressType, "EX")
      .text("", kIdSenderSmtpAddress, "ann@example.org")
      .text("", kIdSentRepresentingName, "Bob")
      .text("", kIdSentRepresentingEmailAddress, "bob@example.org")
      .text("", kIdSentRepresentingAddressType, "SMTP")
      .text("", kIdDisplayTo, "Cy")
      .text("", kIdInternetMessageId, "<id@x>")
      .text("", kIdInReplyToId, "<parent@x>")
      .text("", kIdInternetReferences, "<root@x> <parent@x>")
      .text("", kIdConversationTopic, "Plans")
      .text("", kIdTransportMessageHeaders, "From: a@b\r\n")
      .text("", kIdBody, "Hello")
      .inlineValue("", kIdClientSubmitTime, kTypeTime, timeBytes(1000))
      .inlineValue("", kIdMessageDeliveryTime, kTypeTime, timeBytes(2000))
      .inlineValue("", kIdCreationTime, kTypeTime, timeBytes(3000))
      .inlineValue("", kIdLastModificationTime, kTypeTime, timeBytes(4000))
      .inlineValue("", kIdImportance, kTypeInteger32, le(2, 4))
      .inlineValue("", kIdPriority, kTypeInteger32, le(0xFFFFFFFF, 4))
      .inlineValue("", kIdSensitivity, kTypeInteger32, le(3, 4))
      .inlineValue("", kIdMessageFlags, kTypeInteger32, le(0x19, 4))
      // A date stored as text is no date.
      .text("", kIdCreationTime, "yesterday");
  // The Loaded object owns the message, and the reference taken from it is good only while that
  // object lives.
  const Loaded l = loadBuilt(b);
  const Message& m = l.message();
  // The text stored under the creation time's id is passed over without a warning.
  EXPECT_TRUE(m.warnings.empty());
  EXPECT_EQ(ItemKind::Mail, m.kind);
  EXPECT_EQ("RE: Plans", m.subject);
  EXPECT_EQ("RE: ", m.subjectPrefix);
  EXPECT_EQ("Plans", m.normalizedSubject);
  EXPECT_EQ("Ann", m.sender.name);
  EXPECT_EQ("/O=ORG/CN=ANN", m.sender.address);
  EXPECT_EQ("EX", m.sender.addressType);
  EXPECT_EQ("ann@example.org", m.sender.smtpAddress);
  EXPECT_EQ("Bob", m.sentRepresenting.name);
  // No SMTP property was written for Bob. His address type is SMTP, so his plain address serves as
  // the SMTP address too.
  EXPECT_EQ("bob@example.org", m.sentRepresenting.smtpAddress);
  EXPECT_EQ("Cy", m.displayTo);
  EXPECT_EQ("<id@x>", m.internetMessageId);
  EXPECT_EQ("<parent@x>", m.inReplyTo);
  EXPECT_EQ("<root@x> <parent@x>", m.references);
  EXPECT_EQ("Plans", m.conversationTopic);
  EXPECT_EQ("From: a@b\r\n", m.headers);
  EXPECT_EQ("Hello", m.textBody);
  // The four times are optional, and this stops the test before an empty one would be
  // dereferenced.
  ASSERT_TRUE(m.sent && m.received && m.created && m.modified);
  EXPECT_EQ(1000, m.sent->ticks);
  EXPECT_EQ(2000, m.received->ticks);
  EXPECT_EQ(3000, m.created->ticks);
  EXPECT_EQ(4000, m.modified->ticks);
  EXPECT_EQ(2, m.importance);
  // The four bytes FF FF FF FF are read as a signed 32-bit number, which makes them -1 and not
  // 4294967295.
  EXPECT_EQ(-1, m.priority);
  EXPECT_EQ(3, m.sensitivity);
  // The flags 0x19 are 0x01 + 0x08 + 0x10: read, unsent and has attachments. The last one comes
  // from the flag alone, as this message has no attachment storage.
  EXPECT_TRUE(m.read());
  EXPECT_TRUE(m.unsent());
  EXPECT_TRUE(m.hasAttachments());
}

// A field takes String before String8 and Integer32 before Integer16, and
// nothing of another type, whichever of an id's types the file holds.
TEST(MessageModel, TakesEachFieldFromTheTypeItPrefers) {
  // Each row lists the types stored under the subject's and the importance's id, in the order they
  // are added, and the value that must win.
  struct Case {
    const char* what;
    std::vector<std::uint16_t> subjectTypes;
    const char* subject;
    std::vector<std::uint16_t> importanceTypes;
    std::optional<std::int32_t> importance;
  };
  const Case cases[] = {
      {"preferred types only", {kTypeString}, "s-001F", {kTypeInteger32}, 32},
      {"others only", {kTypeString8}, "s-001E", {kTypeInteger16}, 16},
      {"both",
       {kTypeString8, kTypeString},
       "s-001F",
       {kTypeInteger16, kTypeInteger32},
       32},
      {"both, and more types of the id",
       {kTypeBinary, kTypeString8, kTypeString},
       "s-001F",
       {kTypeInteger16, kTypeInteger32, kTypeBoolean},
       32},
      {"neither", {kTypeBinary}, "", {kTypeBoolean}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    for (std::uint16_t type : c.subjectTypes) {
      // The value names its type, so the result shows which property was taken. Binary carries
      // "s-001E" as well: if it were accepted, the "neither" row would give that text instead of
      // an empty subject.
      const std::string value = type == kTypeString ? "s-001F" : "s-001E";
      if (type == kTypeString) {
        b.text("", kIdSubject, value);
      } else {
        b.streamValue("", kIdSubject, type, kivtest::bytes(value));
      }
    }
    for (std::uint16_t type : c.importanceTypes) {
      // Again one value per type: 32, 16, and 1 for a Boolean. Whichever number comes out tells
      // which property was read.
      const std::uint64_t value = type == kTypeInteger32   ? 32
                                  : type == kTypeInteger16 ? 16
                                                           : 1;
      // An Integer32 fills four bytes, while Integer16 and Boolean fill two.
      b.inlineValue("", kIdImportance, type,
                    le(value, type == kTypeInteger32 ? 4 : 2));
    }
    const Loaded l = loadBuilt(b);
    EXPECT_EQ(c.subject, l.message().subject);
    // Both sides are optional, so a missing importance must stay empty and not turn into 0.
    EXPECT_EQ(c.importance, l.message().importance);
  }
}

TEST(MessageModel, FindsTheSmtpAddressWhereTheFileGivesOne) {
  struct Case {
    const char* what;
    const char* type;
    const char* address;
    const char* stored;   // 5D01, or null
    const char* headers;  // 007D, or null
    const char* expected;
  };
  // The rows go down the order of preference: the stored SMTP address, then the plain address if
  // its type is SMTP in any case, then the From header. The last group covers a quoted name with a
  // comma, a line folded with a tab, an address without angle brackets, and "X-From", which must
  // not pass for "From".
  const Case cases[] = {
      {"stored wins", "EX", "/O=X", "s@x", "From: h@x\r\n", "s@x"},
      {"an SMTP address itself", "smtp", "a@x", nullptr, "From: h@x\r\n",
       "a@x"},
      {"else the headers' From", "EX", "/O=X", nullptr,
       "Subject: s\r\nFrom: \"H, I\" <h@x>\r\nTo: t@x\r\n", "h@x"},
      {"a folded From", "EX", "/O=X", nullptr, "from: Someone\r\n\t<f@x>\r\n",
       "f@x"},
      {"a bare From", "EX", "/O=X", nullptr, "From: b@x\r\n", "b@x"},
      {"nothing to go on", "EX", "/O=X", nullptr, "X-From: h@x\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.text("", kIdSenderAddressType, c.type)
        .text("", kIdSenderEmailAddress, c.address);
    // Null leaves the property out of the file altogether, which is not the same as storing an
    // empty text.
    if (c.stored != nullptr) {
      b.text("", kIdSenderSmtpAddress, c.stored);
    }
    if (c.headers != nullptr) {
      b.text("", kIdTransportMessageHeaders, c.headers);
    }
    const Loaded l = loadBuilt(b);
    EXPECT_EQ(c.expected, l.message().sender.smtpAddress);
  }
}

TEST(MessageModel, ListsRecipientsAndAttachmentsInStorageNumberOrder) {
  MsgBuilder b;
  // Added, and so linked, out of order: 0x10 sorts before 2 in the
  // directory's own order (shorter names first does not apply: all names
  // are as long), and 0xA after 2.
  b.cfb().childOrder(kivtest::ChildOrder::Insertion);
  // Sorted as numbers these are 0, 2, 10 and 16, an order that differs both from the one they are
  // added in and from the one the directory would sort them in.
  const std::uint32_t numbers[] = {0x10, 2, 0xA, 0};
  for (std::uint32_t n : numbers) {
    b.text(recipient(n), kIdDisplayName, "r" + std::to_string(n));
    // Gives a type from the storage number: 0 and 16 leave no remainder and become 1 (To), while 2
    // and 10 leave 2 (Cc).
    b.inlineValue(recipient(n), kIdRecipientType, kTypeInteger32,
                  le(n % 4 == 0 ? 1 : n % 4, 4));
    b.text(attachment(n), kIdAttachLongFilename, "a" + std::to_string(n));
  }
  // The resend flag beside the type.
  b.inlineValue(recipient(0x11), kIdRecipientType, kTypeInteger32,
                le(0x10000003, 4));
  const Loaded l = loadBuilt(b);
  const Message& m = l.message();
  // Five recipients but four attachments: number 0x11 was added as a recipient only, and being 17
  // it comes last.
  ASSERT_EQ(5u, m.recipients.size());
  EXPECT_EQ("r0", m.recipients[0].address.name);
  EXPECT_EQ("r2", m.recipients[1].address.name);
  EXPECT_EQ("r10", m.recipients[2].address.name);
  EXPECT_EQ("r16", m.recipients[3].address.name);
  // The number in a storage's name is hexadecimal, so A is reported as 10.
  EXPECT_EQ(10u, m.recipients[2].number);
  EXPECT_EQ(RecipientType::To, m.recipients[0].type);
  EXPECT_EQ(RecipientType::Cc, m.recipients[1].type);
  EXPECT_EQ(RecipientType::Cc, m.recipients[2].type);
  EXPECT_EQ(RecipientType::To, m.recipients[3].type);
  // Stored as 0x10000003. The high flag is set aside and the 3 that is left means Bcc.
  EXPECT_EQ(RecipientType::Bcc, m.recipients[4].type);
  ASSERT_EQ(4u, m.attachments.size());
  EXPECT_EQ("a0", m.attachments[0].fileName());
  EXPECT_EQ("a2", m.attachments[1].fileName());
  EXPECT_EQ("a10", m.attachments[2].fileName());
  EXPECT_EQ("a16", m.attachments[3].fileName());
}

// Storages of one number, and those without one (last), keep the order the
// directory lists them in.
TEST(MessageModel, KeepsTheDirectoryOrderOfStoragesOfOneNumberOrNone) {
  MsgBuilder b;
  // In a right chain each entry hangs to the right of the one before, so walking the directory
  // gives the storages in the order they were added below.
  b.cfb()
      .childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  const std::string prefix = "/__recip_version1.0_#";
  // Hex digits in either case read as the same number.
  const char* suffixes[] = {"x1",       "00000003", "x2",
                            "0000000a", "00000001", "0000000A"};
  for (std::size_t i = 0; i < std::size(suffixes); ++i) {
    // The name is the index in the list above, so the result can be read as a list of positions.
    b.text(prefix + suffixes[i], kIdDisplayName, "r" + std::to_string(i));
  }
  const Loaded l = loadBuilt(b);
  std::vector<std::string> names;
  for (const Recipient& r : l.message().recipients) {
    names.push_back(r.address.name);
  }
  // By number: 1 is r4, 3 is r1, and both spellings of 0000000A are 10, r3 before r5 as they were
  // added. The suffixes x1 and x2 are no numbers, so r0 and r2 follow at the end. The sort has to
  // be stable to give this.
  EXPECT_EQ((std::vector<std::string>{"r4", "r1", "r3", "r5", "r0", "r2"}),
            names);
}

TEST(MessageModel, ReadsRecipientAddresses) {
  MsgBuilder b;
  b.text(recipient(0), kIdDisplayName, "Ex")
      .text(recipient(0), kIdEmailAddress, "/O=EX")
      .text(recipient(0), kIdAddressType, "EX")
      .text(recipient(0), kIdSmtpAddress, "ex@x")
      .text(recipient(1), kIdEmailAddress, "s@x")
      .text(recipient(1), kIdAddressType, "SMTP");
  const Loaded l = loadBuilt(b);
  const Message& m = l.message();
  ASSERT_EQ(2u, m.recipients.size());
  EXPECT_EQ("Ex", m.recipients[0].address.name);
  EXPECT_EQ("/O=EX", m.recipients[0].address.address);
  EXPECT_EQ("EX", m.recipients[0].address.addressType);
  EXPECT_EQ("ex@x", m.recipients[0].address.smtpAddress);
  // No recipient type was written for this one, and it is reported as Unknown instead of being
  // taken for a To recipient.
  EXPECT_EQ(RecipientType::Unknown, m.recipients[0].type);
  // The second recipient has no SMTP property, but its address type is SMTP, so the address is
  // used for both fields.
  EXPECT_EQ("s@x", m.recipients[1].address.smtpAddress);
}

TEST(MessageModel, ReadsTheHtmlBodyWhateverItsType) {
  struct Case {
    const char* what;
    std::uint16_t type;
    Bytes stream;
  };
  // All rows hold the same letter, U+00E9: as UTF-16 in the first, as the single byte E9 in the
  // others. The explicit length 9 in the last row keeps the closing zero byte, which a plain C
  // string would lose: 3 + 1 + 4 characters and the zero.
  const Case cases[] = {
      {"String", kTypeString, kivtest::utf16le("<p>\xE9</p>")},
      {"String8", kTypeString8, kivtest::bytes("<p>\xE9</p>")},
      {"Binary, in the message's code page", kTypeBinary,
       kivtest::bytes(std::string("<p>\xE9</p>\0", 9))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    // 28591 is ISO 8859-1, where the byte E9 is U+00E9. The String row does not depend on it.
    b.inlineValue("", kIdInternetCodepage, kTypeInteger32, le(28591, 4));
    b.streamValue("", kIdHtml, c.type, c.stream);
    const Loaded l = loadBuilt(b);
    // The body comes out as UTF-8, C3 A9 for that letter, without the zero byte that ended the
    // Binary value.
    EXPECT_EQ("<p>\xC3\xA9</p>", l.message().htmlBody);
  }
}

TEST(MessageModel, DecompressesTheRtfBodyWhenAsked) {
  // A stored ("MELA") body: the 16-byte header, then the RTF as is.
  const std::string rtf = "{\\rtf1 hi}";
  // The first field counts what follows it: the 12 other header bytes and the text. With 10
  // characters of RTF that is 22, and the whole stream has 26 bytes.
  Bytes stored = le(12 + rtf.size(), 4);
  // After the count come the size of the plain text, the mark, and a zero checksum. 0x414C454D
  // written lowest byte first is 4D 45 4C 41, the letters "MELA".
  for (const Bytes& field :
       {le(rtf.size(), 4), le(0x414C454D, 4), le(0, 4), kivtest::bytes(rtf)}) {
    stored.insert(stored.end(), field.begin(), field.end());
  }
  MsgBuilder b;
  b.streamValue("", kIdRtfCompressed, kTypeBinary, stored);
  const Loaded l = loadBuilt(b);
  // The message keeps the stored bytes as they are, header included. Only the call to rtf() below
  // unpacks them, and it reports how that went in its status.
  EXPECT_EQ(stored, l.message().rtfCompressed);
  const RtfResult result = l.message().rtf();
  EXPECT_EQ(RtfResult::Ok, result.status);
  EXPECT_EQ(kivtest::bytes(rtf), result.rtf);
}

TEST(MessageModel, ReadsAttachmentFieldsAndNamesThemByTheBestName) {
  struct Case {
    const char* what;
    const char* longName;
    const char* shortName;
    const char* displayName;
    const char* expected;
  };
  // The display name is present in each row, so the first two show that it does not displace a
  // file name.
  const Case cases[] = {
      {"long name first", "report final.pdf", "REPORT~1.PDF", "Report",
       "report final.pdf"},
      {"else the short one", nullptr, "REPORT~1.PDF", "Report", "REPORT~1.PDF"},
      {"else the display name", nullptr, nullptr, "Report", "Report"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    const std::string a = attachment(0);
    // A null name is left out of the file, so that the next best one has to be found.
    if (c.longName) {
      b.text(a, kIdAttachLongFilename, c.longName);
    }
    if (c.shortName) {
      b.text(a, kIdAttachFilename, c.shortName);
    }
    b.text(a, kIdDisplayName, c.displayName)
        .text(a, kIdAttachExtension, ".pdf")
        .text(a, kIdAttachMimeTag, "application/pdf")
        .text(a, kIdAttachContentId, "cid1")
        .text(a, kIdAttachContentLocation, "loc")
        .inlineValue(a, kIdAttachMethod, kTypeInteger32, le(1, 4))
        .inlineValue(a, kIdAttachmentHidden, kTypeBoolean, le(1, 2))
        .inlineValue(a, kIdRenderingPosition, kTypeInteger32, le(0xFFFFFFFF, 4))
        .inlineValue(a, kIdAttachSize, kTypeInteger32, le(1234, 4));
    const Loaded l = loadBuilt(b);
    ASSERT_EQ(1u, l.message().attachments.size());
    const Attachment& at = l.message().attachments[0];
    EXPECT_EQ(c.expected, at.fileName());
    EXPECT_EQ(".pdf", at.extension);
    EXPECT_EQ("application/pdf", at.mimeTag);
    EXPECT_EQ("cid1", at.contentId);
    EXPECT_EQ("loc", at.contentLocation);
    // The method is optional; comparing it with a plain number also fails if it is missing.
    EXPECT_EQ(1u, at.method);
    EXPECT_TRUE(at.hidden);
    // Stored as 0xFFFFFFFF and read as a signed number, hence -1.
    EXPECT_EQ(-1, at.renderingPosition);
    // The size is what the property says. This attachment has no data at all, so 1234 can't have
    // been measured.
    EXPECT_EQ(1234u, at.size);
    EXPECT_FALSE(at.data.present());
    EXPECT_EQ(nullptr, at.message);
  }
}

TEST(AttachmentData, IsReadFromTheFileOnlyWhenAsked) {
  // 400,000 bytes, read after load in pieces of 777: larger than what the
  // container reads ahead, so the byte changed on disk below lies far from
  // anything the load read.
  Bytes data(400000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    // 256 * 7 is a multiple of 256, so each run of 256 bytes is the one before plus one. Pieces
    // that are swapped with a neighbour or shifted would not match.
    data[i] = static_cast<unsigned char>(i * 7 + i / 256);
  }
  MsgBuilder b;
  b.streamValue(attachment(0), kIdAttachData, kTypeBinary, data);
  kivtest::CfbLayout layout;
  // The builder also fills in the layout, which tells where in the image each block of a stream
  // lies. Without it the byte to change could not be found.
  Loaded l = loadBuilt(b, &layout);
  const Attachment& at = l.message().attachments.at(0);
  ASSERT_TRUE(at.data.present());
  // The data's property is listed, but its bytes are left empty: they are to be had through
  // at.data.
  EXPECT_TRUE(at.properties.find(kIdAttachData, kTypeBinary)->bytes.empty());

  // Change the data on disk after the load: what is read is the new bytes.
  const std::string path = attachment(0) + "/" + kivtest::prop("3701", "0102");
  const std::vector<std::uint32_t>& blocks = layout.streamBlocks.at(path);
  const std::size_t middle = blocks.size() / 2;
  // Taking the middle of the block list keeps away from both ends of the stream. With blocks of
  // 512 bytes there would be 782, and number 391 would start at byte 200192 of the data.
  const std::size_t offset = layout.blockOffset(blocks.at(middle));
  {
    // The inner scope closes the stream, and so flushes the byte to disk, before anything is read
    // back.
    std::fstream f(l.file->path,
                   std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.put('\x5A');
  }
  // The same change in the expected data. The index is the position within the stream, not the
  // offset in the file, as the blocks of a stream need not lie in order.
  data[middle * layout.blockSize] = 0x5A;

  EXPECT_EQ(400000u, at.data.size());
  EXPECT_EQ(400000u, at.data.declaredSize());
  Bytes pieces;
  unsigned char buffer[777];
  std::uint64_t at_ = 0;
  // The offset moves on by what was really read, and a read of 0 bytes ends the loop. If each read
  // fills the buffer, that is 514 pieces of 777 bytes and a last one of 622.
  for (std::size_t got; (got = at.data.read(at_, buffer, sizeof buffer)) > 0;
       at_ += got) {
    pieces.insert(pieces.end(), buffer, buffer + got);
  }
  EXPECT_EQ(data, pieces);
  EXPECT_EQ(data, at.data.bytes());
  // Reading exactly at the end gives 0 and is not an error, which is what ends a loop like the one
  // above.
  EXPECT_EQ(0u, at.data.read(400000, buffer, sizeof buffer));
  // A copy shares the source and outlives the message.
  const AttachmentData copy = at.data;
  // Only the message goes away here. The Loaded object still holds the temporary file, and the
  // copy reads from its shared source, changed byte included.
  l.result.message.reset();
  EXPECT_EQ(data, copy.bytes());
}

// What message.h promises threads: one loaded message read from many at
// once, the one AttachmentData object and copies of it alike, reads in
// pieces, whole, and written to files; and loads of one file side by
// side. A read that took another's file position would give wrong bytes.
TEST(MessageThreads, ReadOneMessageAndItsDataFromManyAtOnce) {
  // The sizes differ in kind: 3000 is below the 4096 bytes under which a compound file keeps a
  // stream in its mini stream, the others are above, and 120001 fills no whole number of blocks.
  const std::size_t sizes[] = {300000, 3000, 120001};
  std::vector<Bytes> data;
  MsgBuilder b;
  b.text("", kIdSubject, "shared");
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The reference is used only within this turn of the loop, since the next emplace_back may
    // move the elements.
    Bytes& d = data.emplace_back(sizes[i]);
    for (std::size_t k = 0; k < d.size(); ++k) {
      // The factor is 3, 4 or 5 by attachment, so bytes that came from the wrong attachment are
      // noticed as well as bytes from the wrong place.
      d[k] = static_cast<unsigned char>(k * (i + 3) + k / 509);
    }
    b.streamValue(attachment(i), kIdAttachData, kTypeBinary, d);
  }
  const kivtest::TempFile file(b.build());
  const LoadResult loaded = load(file.path);
  ASSERT_TRUE(loaded.ok());
  const Message& m = *loaded.message;
  ASSERT_EQ(3u, m.attachments.size());

  constexpr int kThreads = 8;
  // Threads add up their failures here, and the test looks at the sum once, after all have
  // finished.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread's number is captured by value, since the loop goes on changing it. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      const auto expect = [&](bool ok) { wrong += ok ? 0 : 1; };
      for (std::size_t i = 0; i < data.size(); ++i) {
        // Each thread starts at another attachment: thread 0 takes 0, 1, 2 and thread 1 takes 1,
        // 2, 0. With eight threads and three attachments, several also meet on the same one.
        const std::size_t a = (i + std::size_t(t)) % data.size();
        const AttachmentData& same = m.attachments[a].data;
        // Pieces of a size no other thread uses, from an offset of its own.
        std::vector<unsigned char> piece(std::size_t(311 + 97 * t));
        // The remainder keeps the start inside the data. Thread 7 begins at 7091 in the large
        // attachments, but at 1091 in the one of 3000 bytes.
        const std::uint64_t start = std::uint64_t(t) * 1013 % data[a].size();
        Bytes pieces;
        // The next offset is the start plus what has been collected so far, so short reads leave
        // no gaps.
        for (std::size_t got;
             (got = same.read(start + pieces.size(), piece.data(),
                              piece.size())) > 0;) {
          pieces.insert(pieces.end(), piece.data(), piece.data() + got);
        }
        expect(Bytes(data[a].begin() + std::ptrdiff_t(start), data[a].end()) ==
               pieces);
        expect(same.size() == data[a].size());
        // Copying while other threads read from the same object is part of what is tested.
        const AttachmentData copy = same;
        expect(copy.bytes() == data[a]);
        expect(copy.warnings().empty());
        expect(m.subject == "shared" && m.attachments[a].data.present());
      }
      kivtest::TempFile out;
      const int fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT, 0600);
      // writeTo gives 0 on success. Closing comes before the file is read back, and a failed close
      // counts as wrong too.
      expect(fd >= 0 &&
             m.attachments[std::size_t(t) % 3].data.writeTo(fd) == 0 &&
             ::close(fd) == 0);
      std::ifstream in(out.path, std::ios::binary);
      expect(Bytes(std::istreambuf_iterator<char>(in),
                   std::istreambuf_iterator<char>()) ==
             data[std::size_t(t) % 3]);
      // A load of its own on the same path, while the other threads may still be reading or
      // loading.
      const LoadResult own = load(file.path);
      // The order matters: the message is looked at only if the load went well, and attachment 1
      // only if there are three.
      expect(own.ok() && own.message->subject == "shared" &&
             own.message->attachments.size() == 3 &&
             own.message->attachments[1].data.bytes() == data[1]);
    });
  }
  // The joins must come before the counter is read, and before the locals that the threads refer
  // to are destroyed.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(0, wrong.load());
}

// An embedded message was often written by another client than the one
// that forwarded it: its own properties say its page first.
TEST(MessageModel, EmbeddedMessagesReadTheirOwnCodePageBeforeTheirParents) {
  struct Case {
    const char* what;
    std::int64_t locale;  // 3FF1 of the embedded message; 0: none
    const char* headers;  // its 007D; null: none
    std::uint32_t codePage;
    CodePageSource from;
    const char* subject;  // 0xE0 read so
  };
  // One byte, E0, tells the pages apart: U+0430 in 1251, U+03B0 in 1253 and U+0155 in 1250. The
  // expected subjects are these letters in UTF-8. Locale 1049 is Russian, whose page is 1251.
  const Case cases[] = {
      {"its own locale", 1049, nullptr, 1251, CodePageSource::Locale,
       "\xD0\xB0"},
      {"its own headers", 0, "Content-Type: text/plain; charset=windows-1253\n",
       1253, CodePageSource::Headers, "\xCE\xB0"},
      {"else its parent's", 0, nullptr, 1250, CodePageSource::Parent,
       "\xC5\x95"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    const std::string a = attachment(0);
    const std::string inner = kivtest::embedded(a);
    // The outer message records 1250 in each row, so the first two rows show that the embedded
    // message's own properties come before it.
    b.inlineValue("", kIdMessageCodepage, kTypeInteger32, le(1250, 4));
    // Method 5 marks an attachment that is an embedded message.
    b.inlineValue(a, kIdAttachMethod, kTypeInteger32, le(5, 4));
    if (c.locale != 0) {
      b.inlineValue(inner, kIdMessageLocaleId, kTypeInteger32,
                    le(std::uint64_t(c.locale), 4));
    }
    if (c.headers != nullptr) {
      // Written as String8 bytes without the closing zero. The charset label must be readable
      // before the page is known, which works because it is ASCII.
      b.streamValue(
          inner, kIdTransportMessageHeaders, kTypeString8,
          kivtest::Bytes(c.headers, c.headers + std::strlen(c.headers)));
    }
    b.streamValue(inner, kIdSubject, kTypeString8, {0xE0});
    const Loaded l = loadBuilt(b);
    ASSERT_EQ(1u, l.message().attachments.size());
    ASSERT_NE(nullptr, l.message().attachments[0].message);
    const Message& e = *l.message().attachments[0].message;
    EXPECT_EQ(c.codePage, e.codePage);
    EXPECT_EQ(c.from, e.codePageSource);
    EXPECT_EQ(c.subject, e.subject);
  }
}

// Labels and names are matched as ASCII folds case, whatever the locale of
// the program that loads (inside Python it is the user's).
TEST(MessageModel, FoldsCaseAsAsciiDoesInAnyLocale) {
  // The locale is in force while this object lives, so it has to be made before the load and last
  // through it.
  const kivtest::TurkishLocale turkish;
  if (!turkish.available) {
    GTEST_SKIP() << "no Turkish locale can be made here";
  }
  const std::string headers =
      "Content-Type: text/plain; charset=WINDOWS-1253\n";
  MsgBuilder b;
  b.streamValue("", kIdTransportMessageHeaders, kTypeString8,
                Bytes(headers.begin(), headers.end()));
  b.streamValue("", kIdSubject, kTypeString8, {0xE0});
  const Loaded l = loadBuilt(b);
  EXPECT_EQ(1253u, l.message().codePage);
  EXPECT_EQ(CodePageSource::Headers, l.message().codePageSource);
  // Only page 1253 turns the byte E0 into U+03B0, so the subject confirms that the page was used
  // and not just reported.
  EXPECT_EQ("\xCE\xB0", l.message().subject);
}

TEST(MessageModel, LoadsEmbeddedMessagesAsMessagesOfTheirOwn) {
  MsgBuilder b;
  // Three levels are built by extending paths: the outer message holds the inner one in attachment
  // 0, and the inner one holds the deepest in its attachment 1.
  const std::string outer = attachment(0);
  const std::string inner = kivtest::embedded(outer);
  const std::string deeper = kivtest::embedded(inner + attachment(1));
  b.inlineValue("", kIdMessageCodepage, kTypeInteger32, le(1251, 4));
  b.text("", kIdSubject, "outer");
  b.inlineValue(outer, kIdAttachMethod, kTypeInteger32, le(5, 4));
  b.text(outer, kIdDisplayName, "fwd");
  b.text(inner, kIdSubject, "inner");
  // The embedded message records no code page: it reads in its parent's.
  b.streamValue(inner, kIdBody, kTypeString8, {0xE0});
  b.text(inner + recipient(0), kIdDisplayName, "inner recipient");
  b.text(inner + attachment(0), kIdAttachLongFilename, "inner.txt");
  b.inlineValue(inner + attachment(1), kIdAttachMethod, kTypeInteger32,
                le(5, 4));
  b.text(deeper, kIdSubject, "deepest");
  // An OLE object's storage is not a message.
  b.inlineValue(attachment(1), kIdAttachMethod, kTypeInteger32, le(6, 4));
  b.storage(kivtest::embedded(attachment(1)));
  b.stream(kivtest::embedded(attachment(1)), "CONTENTS", {1, 2, 3});
  const Loaded l = loadBuilt(b);
  const Message& m = l.message();
  EXPECT_TRUE(m.warnings.empty());
  ASSERT_EQ(2u, m.attachments.size());
  // The inner message's recipient must not turn up in the outer list.
  EXPECT_TRUE(m.recipients.empty());
  ASSERT_NE(nullptr, m.attachments[0].message);
  const Message& e = *m.attachments[0].message;
  EXPECT_EQ("inner", e.subject);
  // The byte E0 read in the outer message's page 1251 is U+0430, D0 B0 in UTF-8.
  EXPECT_EQ("\xD0\xB0", e.textBody);
  EXPECT_FALSE(e.codePageRecorded());
  EXPECT_EQ(CodePageSource::Parent, e.codePageSource);
  // Both messages point to one name map: an embedded message uses the map of the outermost one.
  EXPECT_EQ(m.names, e.names);
  ASSERT_EQ(1u, e.recipients.size());
  EXPECT_EQ("inner recipient", e.recipients[0].address.name);
  ASSERT_EQ(2u, e.attachments.size());
  EXPECT_EQ("inner.txt", e.attachments[0].fileName());
  ASSERT_NE(nullptr, e.attachments[1].message);
  EXPECT_EQ("deepest", e.attachments[1].message->subject);
  EXPECT_EQ(6u, m.attachments[1].method);
  EXPECT_EQ(nullptr, m.attachments[1].message);
  // The OLE storage is not lost: it can still be found as a property of type Object, though no
  // message was made from it.
  EXPECT_NE(nullptr,
            m.attachments[1].properties.find(kIdAttachData, kTypeObject));
}

TEST(MessageModel, TypesTheFieldsOfEachItemKind) {
  const std::string appointment = "00062002-0000-0000-c000-000000000046";
  const std::string task = "00062003-0000-0000-c000-000000000046";
  const std::string address = "00062004-0000-0000-c000-000000000046";
  const std::string note = "0006200e-0000-0000-c000-000000000046";
  const std::string log = "0006200a-0000-0000-c000-000000000046";
  MsgBuilder b;
  // Ids as a writer would hand them out; each kind's fields on one file.
  b.namedLid(0x8000, appointment, kLidAppointmentStartWhole)
      .namedLid(0x8001, appointment, kLidAppointmentEndWhole)
      .namedLid(0x8002, appointment, kLidLocation)
      .namedLid(0x8003, appointment, kLidAppointmentSubType)
      .namedLid(0x8004, appointment, kLidRecurring)
      .namedLid(0x8005, task, kLidTaskDueDate)
      .namedLid(0x8006, task, kLidTaskStatus)
      .namedLid(0x8007, task, kLidPercentComplete)
      .namedLid(0x8008, address, kLidEmail1EmailAddress + kLidEmailStride)
      .namedLid(0x8009, address, kLidFileUnder)
      .namedLid(0x800A, note, kLidNoteColor)
      .namedLid(0x800B, log, kLidLogType)
      .namedLid(0x800C, log, kLidLogStart);
  // One value for each named id above, and then some plain properties. The times run from 100 to
  // 400 so that none can be mistaken for another, and 0x3FF0000000000000 is the bit pattern of the
  // floating number 1.0.
  b.inlineValue("", 0x8000, kTypeTime, timeBytes(100))
      .inlineValue("", 0x8001, kTypeTime, timeBytes(200))
      .text("", 0x8002, "Room 1")
      .inlineValue("", 0x8003, kTypeBoolean, le(1, 2))
      .inlineValue("", 0x8004, kTypeBoolean, le(0, 2))
      .inlineValue("", 0x8005, kTypeTime, timeBytes(300))
      .inlineValue("", 0x8006, kTypeInteger32, le(2, 4))
      .inlineValue("", 0x8007, kTypeFloating64, le(0x3FF0000000000000ull, 8))
      .text("", 0x8008, "two@x")
      .text("", 0x8009, "Doe, J")
      .inlineValue("", 0x800A, kTypeInteger32, le(3, 4))
      .text("", 0x800B, "Phone call")
      .inlineValue("", 0x800C, kTypeTime, timeBytes(400))
      .text("", kIdDisplayName, "J Doe")
      .text("", kIdCompanyName, "Acme")
      .text("", 0x3A1C, "555-1")
      .text("", 0x3A08, "555-2")
      .text("", kIdSentRepresentingName, "Organizer")
      .text("", kIdMessageClass, "IPM.Note");
  const Bytes image = b.build();
  struct Case {
    const char* messageClass;
    ItemKind kind;
  };
  // Classes are matched in any case and by whole parts between dots: "IPM.TaskRequest.Accept" is a
  // task, but "IPM.Contactless" only begins like a contact and stays mail.
  const Case cases[] = {
      {"IPM.Appointment", ItemKind::Appointment},
      {"IPM.Schedule.Meeting.Request", ItemKind::Appointment},
      {"ipm.task", ItemKind::Task},
      {"IPM.TaskRequest.Accept", ItemKind::Task},
      {"IPM.Contact", ItemKind::Contact},
      {"IPM.StickyNote", ItemKind::Note},
      {"IPM.Activity", ItemKind::Journal},
      {"IPM.Note", ItemKind::Mail},
      {"IPM.Contactless", ItemKind::Mail},
  };
  kivtest::TempFile file(image);
  LoadResult r = load(file.path);
  Message& m = *r.message;
  EXPECT_TRUE(m.warnings.empty());
  EXPECT_EQ(ItemKind::Mail, m.kind);
  // The file holds the fields of all five kinds, yet with the class IPM.Note none of the typed
  // parts is filled.
  EXPECT_FALSE(m.appointment || m.contact || m.task || m.note || m.journal);
  // The class alone decides which fields are typed: one file serves every
  // kind, its class changed between fills.
  auto retype = [&](const char* cls) {
    // The class is changed in the property list because fillMessage reads it from there. Setting
    // m.messageClass alone would not do.
    for (Property& p : m.properties.items) {
      if (p.id == kIdMessageClass) {
        p.text = cls;
      }
    }
    // The parts of the last fill are cleared first. Otherwise one left over from an earlier class
    // would make has_value() true for the wrong kind.
    m.appointment.reset();
    m.contact.reset();
    m.task.reset();
    m.note.reset();
    m.journal.reset();
    fillMessage(m);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.messageClass);
    retype(c.messageClass);
    EXPECT_EQ(c.kind, m.kind);
    // Each part is checked against the kind, so a row proves both that its own part is there and
    // that the other four are not.
    EXPECT_EQ(c.kind == ItemKind::Appointment, m.appointment.has_value());
    EXPECT_EQ(c.kind == ItemKind::Contact, m.contact.has_value());
    EXPECT_EQ(c.kind == ItemKind::Task, m.task.has_value());
    EXPECT_EQ(c.kind == ItemKind::Note, m.note.has_value());
    EXPECT_EQ(c.kind == ItemKind::Journal, m.journal.has_value());
  }

  // The loop ended with a mail class, so the message is filled anew for each kind before its
  // fields are looked at.
  retype("IPM.Schedule.Meeting.Request");
  ASSERT_TRUE(m.appointment);
  EXPECT_EQ(100, m.appointment->start->ticks);
  EXPECT_EQ(200, m.appointment->end->ticks);
  EXPECT_EQ("Room 1", m.appointment->location);
  EXPECT_TRUE(m.appointment->allDay);
  // Recurring was stored as a Boolean 0, while the all-day value beside it was 1, so a mix-up of
  // the two would show.
  EXPECT_FALSE(m.appointment->recurring);
  EXPECT_TRUE(m.appointment->meeting);
  // The organizer is taken from the name of the represented sender, which is an ordinary property
  // and not a named one.
  EXPECT_EQ("Organizer", m.appointment->organizer);

  retype("IPM.Task");
  ASSERT_TRUE(m.task);
  // No start date was written for the task. It stays empty, and the appointment's and the
  // journal's start in the same file are not borrowed.
  EXPECT_FALSE(m.task->start);
  EXPECT_EQ(300, m.task->due->ticks);
  EXPECT_EQ(2, m.task->status);
  EXPECT_EQ(1.0, m.task->percentComplete);

  retype("IPM.Contact");
  ASSERT_TRUE(m.contact);
  EXPECT_EQ("J Doe", m.contact->displayName);
  EXPECT_EQ("Doe, J", m.contact->fileUnder);
  EXPECT_EQ("Acme", m.contact->company);
  // Only the second address slot was written, one stride after the first. Empty slots are left
  // out, so it becomes the first and only entry.
  ASSERT_EQ(1u, m.contact->emails.size());
  EXPECT_EQ("two@x", m.contact->emails[0].address);
  // The mobile number (3A1C) was added to the file before the business one (3A08), but the
  // business number is listed first.
  ASSERT_EQ(2u, m.contact->phones.size());
  EXPECT_STREQ("business", m.contact->phones[0].kind);
  EXPECT_EQ("555-2", m.contact->phones[0].number);
  EXPECT_STREQ("mobile", m.contact->phones[1].kind);

  retype("IPM.StickyNote");
  ASSERT_TRUE(m.note);
  EXPECT_EQ(3, m.note->color);

  retype("IPM.Activity");
  ASSERT_TRUE(m.journal);
  EXPECT_EQ("Phone call", m.journal->type);
  // The journal's start is 400 and the appointment's 100: each kind reads its own named property,
  // though both fields are called start.
  EXPECT_EQ(400, m.journal->start->ticks);
}

}  // namespace
}  // namespace kivmsg
