// Messages as MIME: fixture messages of each shape converted and read back
// with GMime's parser, their headers, their tree of parts and the bytes of
// each part checked; signed entities and encrypted envelopes byte for byte.

#include "mime/eml.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message/tags.h"
#include "message/textcodec.h"
#include "reader/message_json.h"
#include "testing/turkish_locale.h"
#include "tests/message/msg_builder.h"

namespace kivmime {
namespace {

using kivmsg::kIdAttachContentId;
using kivmsg::kIdAttachContentLocation;
using kivmsg::kIdAttachData;
using kivmsg::kIdAttachExtension;
using kivmsg::kIdAttachLongFilename;
using kivmsg::kIdAttachmentHidden;
using kivmsg::kIdAttachMethod;
using kivmsg::kIdAttachMimeTag;
using kivmsg::kIdBody;
using kivmsg::kIdClientSubmitTime;
using kivmsg::kIdDisplayName;
using kivmsg::kIdHtml;
using kivmsg::kIdImportance;
using kivmsg::kIdInReplyToId;
using kivmsg::kIdInternetMessageId;
using kivmsg::kIdInternetReferences;
using kivmsg::kIdMessageClass;
using kivmsg::kIdMessageFlags;
using kivmsg::kIdRecipientType;
using kivmsg::kIdRtfCompressed;
using kivmsg::kIdSenderAddressType;
using kivmsg::kIdSenderEmailAddress;
using kivmsg::kIdSenderName;
using kivmsg::kIdSenderSmtpAddress;
using kivmsg::kIdSentRepresentingName;
using kivmsg::kIdSentRepresentingSmtpAddress;
using kivmsg::kIdSmtpAddress;
using kivmsg::kIdSubject;
using kivmsg::kIdTransportMessageHeaders;
using kivmsg::kTypeBinary;
using kivmsg::kTypeBoolean;
using kivmsg::kTypeInteger32;
using kivmsg::kTypeString;
using kivmsg::kTypeTime;
using kivtest::attachment;
using kivtest::Bytes;
using kivtest::embedded;
using kivtest::le;
using kivtest::MsgBuilder;
using kivtest::recipient;
using kivtest::storedRtf;

// GMime's types are GObjects, counted by references, so letting go means dropping one reference
// rather than calling delete. unique_ptr skips its deleter for a null pointer, so g_object_unref()
// is never handed one from here.
struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
// For pointers that come with a reference of their own: new streams, the parser, the parsed
// message. What GMime's getters return (a part, an inner message, a content) is borrowed from the
// message and stays a raw pointer; wrapping it here would release it twice. Such a pointer is good
// only while the Owned message it came from lives.
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

// UTF-16LE of valid UTF-8 text, characters past U+FFFF as surrogate pairs.
Bytes utf16(const std::string& utf8) {
  Bytes out;
  // Low byte first: U+00FC goes out as FC 00.
  auto unit = [&](unsigned code) {
    out.push_back(static_cast<unsigned char>(code));
    out.push_back(static_cast<unsigned char>(code >> 8));
  };
  // Steps by whole characters; the lead byte tells how many bytes one takes. Continuation bytes
  // are read without a check against the end, so the text has to be valid UTF-8, as the comment
  // above asks.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = c >= 0xF0   ? 4
                               : c >= 0xE0 ? 3
                               : c >= 0xC0 ? 2
                                           : 1;
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. "ü" is C3 BC: C3 & 1F is 3, then 3 << 6 | 3C gives 0xFC.
    unsigned code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      code = code << 6 | (utf8[i + k] & 0x3F);
    }
    // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its lower ten, 0x200,
    // give DE00. The high surrogate has to come first.
    if (code > 0xFFFF) {
      unit(0xD800 + ((code - 0x10000) >> 10));
      unit(0xDC00 + ((code - 0x10000) & 0x3FF));
    } else {
      unit(code);
    }
    i += length;
  }
  return out;
}

// The text is handed on in UTF-16LE under kTypeString, with no terminating zero unit added here.
// Line ends and other controls in `utf8` pass through as they are, which the tests of hostile
// subjects and headers rely on.
MsgBuilder& unicode(MsgBuilder& b, const std::string& storage, std::uint16_t id,
                    const std::string& utf8) {
  return b.streamValue(storage, id, kTypeString, utf16(utf8));
}

// The sink takes every piece, so a false result can only come from the conversion itself. It is
// checked with EXPECT because the ASSERT macros need a function that returns void. The warnings in
// `met` are dropped: a test that is about warnings, or about a sink that refuses, calls writeEml()
// itself.
std::string emlOf(const kivmsg::Message& message,
                  const EmlOptions& options = {}) {
  std::string out;
  std::vector<kivreader::Warning> met;
  EXPECT_TRUE(writeEml(
      message,
      [&](const char* bytes, std::size_t n) {
        out.append(bytes, n);
        return true;
      },
      "/", met, options));
  return out;
}

// The loaded image has to outlive the conversion, since attachment data is read from its file when
// asked for; hence the named local. The string returned owns its bytes and needs the image no
// longer.
std::string emlOf(MsgBuilder& b, const EmlOptions& options = {}) {
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
  return emlOf(loaded.message(), options);
}

// The memory stream copies the buffer, so a temporary string may be passed, as parse(emlOf(b))
// does. Stream and parser can go at the end of the function because GObjects that still need each
// other hold their own references. The result is null where GMime can build no message, so callers
// check it before they use it.
Owned<GMimeMessage> parse(const std::string& eml) {
  Owned<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(eml.data(), eml.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return Owned<GMimeMessage>(
      g_mime_parser_construct_message(parser.get(), nullptr));
}

// Gives type/subtype without parameters. GMime allocates the text for the caller, so it is copied
// and then freed with g_free(), not delete.
std::string typeOf(GMimeObject* part) {
  char* text =
      g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part));
  std::string type = text;
  g_free(text);
  return type;
}

// "multipart/mixed[text/plain,message/rfc822(text/plain)]"
std::string tree(GMimeObject* part) {
  std::string out = typeOf(part);
  // Brackets hold the children of a multipart in the order they were written, parentheses the one
  // body of an embedded message. A message counts as embedded only where GMime parsed it as a
  // message part; one sent as an octet stream shows up as a plain leaf, so the string tells the
  // two apart.
  if (GMIME_IS_MULTIPART(part)) {
    out += '[';
    const int n = g_mime_multipart_get_count(GMIME_MULTIPART(part));
    for (int i = 0; i < n; ++i) {
      out += (i > 0 ? "," : "") +
             tree(g_mime_multipart_get_part(GMIME_MULTIPART(part), i));
    }
    out += ']';
  } else if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner =
        g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    out += "(" + tree(g_mime_message_get_mime_part(inner)) + ")";
  }
  return out;
}

// The message is held in `m` for the whole walk, since tree() follows borrowed pointers into it.
// Text that does not parse gives "unparsed", which fails a comparison with a readable message
// instead of crashing.
std::string treeOf(const std::string& eml) {
  const Owned<GMimeMessage> m = parse(eml);
  return m ? tree(g_mime_message_get_mime_part(m.get())) : "unparsed";
}

// The value as GMime decodes it, with encoded words resolved: a test for the exact bytes of a
// header searches the text of the message instead. "(none)" stands for a header that is absent, so
// that absence can be compared like a value, as the check on Bcc does.
std::string header(GMimeObject* object, const char* name) {
  const char* value = g_mime_object_get_header(object, name);
  return value != nullptr ? value : "(none)";
}

// Every leaf part, depth first, embedded messages included.
void leaves(GMimeObject* part, std::vector<GMimeObject*>& out) {
  // The same walk as tree(), so positions in `out` follow the order written: with a text body
  // first, parts[0] is that body and parts[1] the first attachment. The pointers are borrowed; the
  // message must stay alive while they are used.
  if (GMIME_IS_MULTIPART(part)) {
    const int n = g_mime_multipart_get_count(GMIME_MULTIPART(part));
    for (int i = 0; i < n; ++i) {
      leaves(g_mime_multipart_get_part(GMIME_MULTIPART(part), i), out);
    }
  } else if (GMIME_IS_MESSAGE_PART(part)) {
    GMimeMessage* inner =
        g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    leaves(g_mime_message_get_mime_part(inner), out);
  } else {
    out.push_back(part);
  }
}

// Undoes the transfer encoding, so the result compares with the bytes that went in, whichever
// encoding was picked. It needs a leaf part, not a multipart or a message. The byte array belongs
// to the stream, so it is copied before `out` goes; the explicit length keeps zero bytes.
std::string decoded(GMimeObject* part) {
  Owned<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(GMIME_PART(part)),
                                      out.get());
  GByteArray* bytes =
      g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  return std::string(reinterpret_cast<const char*>(bytes->data), bytes->len);
}

// Line ends are CRLF throughout.
bool onlyCrlf(const std::string& eml) {
  // Both halves are needed: an LF must have a CR before it and a CR an LF after it. "a\n" fails at
  // index 1, a CR as the last byte fails for want of a next one, and "\r\r\n" fails at its first
  // CR. The index checks keep both looks inside the text.
  for (std::size_t i = 0; i < eml.size(); ++i) {
    if ((eml[i] == '\n' && (i == 0 || eml[i - 1] != '\r')) ||
        (eml[i] == '\r' && (i + 1 == eml.size() || eml[i + 1] != '\n'))) {
      return false;
    }
  }
  return true;
}

Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// Builds attachment `n` with its bytes held in the message, which goes with method 1; the tests
// that need an embedded message, an OLE object or a reference set other methods themselves. An
// empty `mime` stores no MIME tag at all, so the type has to come from elsewhere: "report.pdf"
// without one is expected as application/pdf.
void addAttachment(MsgBuilder& b, std::uint32_t n, const std::string& name,
                   const std::string& mime, const std::string& data) {
  unicode(b, attachment(n), kIdAttachLongFilename, name);
  if (!mime.empty()) {
    b.text(attachment(n), kIdAttachMimeTag, mime);
  }
  b.inlineValue(attachment(n), kIdAttachMethod, kTypeInteger32, le(1, 4));
  b.streamValue(attachment(n), kIdAttachData, kTypeBinary, bytesOf(data));
}

TEST(Eml, MakesHeadersFromTheModel) {
  for (const bool sent : {true, false}) {
    SCOPED_TRACE(sent ? "sent" : "never sent");
    MsgBuilder b;
    // Flag value 8 makes the message one that was never sent. It is the only difference between
    // the two rounds and decides whether the Bcc recipient may be written.
    b.inlineValue("", kIdMessageFlags, kTypeInteger32, le(sent ? 0 : 8, 4));
    unicode(b, "", kIdSubject, "Grüße\r\nBcc: injected@example.org");
    // Two parties with an SMTP address each: the one the message was sent for has to become From,
    // and the one that sent it Sender. The sender also has a directory path as its e-mail address,
    // which must lose to its SMTP address.
    b.text("", kIdSenderName, "Assistant")
        .text("", kIdSenderEmailAddress, "/O=ORG/CN=ASSISTANT")
        .text("", kIdSenderSmtpAddress, "assistant@example.org");
    unicode(b, "", kIdSentRepresentingName, "Zoë Chef");
    // The submit time counts units of 100 ns since 1601: 1700000000 seconds after 1970 are
    // 17000000000000000 units, and the second number is the distance from 1601 to 1970. Id 0x8000
    // means nothing by itself; namedString() ties it to the name Keywords, and the two values come
    // out joined by a comma.
    b.text("", kIdSentRepresentingSmtpAddress, "chef@example.org")
        .text("", kIdInternetMessageId, "<id-1@example.org>")
        .text("", kIdInReplyToId, "<parent@example.org>")
        .text("", kIdInternetReferences,
              "<root@example.org> <parent@example.org>")
        .inlineValue("", kIdImportance, kTypeInteger32, le(2, 4))
        // 2023-11-14 22:13:20 UTC
        .inlineValue("", kIdClientSubmitTime, kTypeTime,
                     le(17000000000000000 + 116444736000000000, 8))
        .namedString(0x8000, "00020329-0000-0000-c000-000000000046", "Keywords")
        .multiValue("", 0x8000, kTypeString | kivmsg::kTypeMultiple,
                    {utf16("Rot"), utf16("Grün")})
        .text("", kIdBody, "hello");
    const char* kinds[] = {"To", "Cc", "Bcc"};
    // Recipient types are n + 1, so 1, 2 and 3 line up with To, Cc and Bcc in `kinds`.
    for (std::uint32_t n = 0; n < 3; ++n) {
      b.inlineValue(recipient(n), kIdRecipientType, kTypeInteger32,
                    le(n + 1, 4))
          .text(recipient(n), kIdDisplayName, std::string(kinds[n]) + " Person")
          .text(recipient(n), kIdSmtpAddress,
                std::string(kinds[n]) + "@example.org");
    }
    const std::string eml = emlOf(b);
    EXPECT_TRUE(onlyCrlf(eml));
    const Owned<GMimeMessage> m = parse(eml);
    ASSERT_TRUE(m);
    GMimeObject* o = GMIME_OBJECT(m.get());
    // A line end in the subject stays in the subject.
    EXPECT_EQ("Grüße  Bcc: injected@example.org",
              std::string(g_mime_message_get_subject(m.get())));
    EXPECT_EQ("Zoë Chef <chef@example.org>", header(o, "From"));
    EXPECT_EQ("Assistant <assistant@example.org>", header(o, "Sender"));
    EXPECT_EQ("To Person <To@example.org>", header(o, "To"));
    EXPECT_EQ("Cc Person <Cc@example.org>", header(o, "Cc"));
    EXPECT_EQ(sent ? "(none)" : "Bcc Person <Bcc@example.org>",
              header(o, "Bcc"));
    EXPECT_EQ("id-1@example.org",
              std::string(g_mime_message_get_message_id(m.get())));
    EXPECT_EQ("<parent@example.org>", header(o, "In-Reply-To"));
    EXPECT_EQ("<root@example.org> <parent@example.org>",
              header(o, "References"));
    EXPECT_EQ("high", header(o, "Importance"));
    EXPECT_EQ("1 (Highest)", header(o, "X-Priority"));
    EXPECT_EQ("Rot, Grün", header(o, "Keywords"));
    EXPECT_EQ("Tue, 14 Nov 2023 22:13:20 +0000", header(o, "Date"));
    EXPECT_EQ("1.0", header(o, "MIME-Version"));
  }
}

TEST(Eml, KeepsReceivedHeadersInOrderAndTheMessagesOwnSubject) {
  const std::string received =
      "Received: from a.example.org\r\n\tby b.example.org; Mon, 1 Jan 2024 "
      "00:00:00 +0000\r\n"
      "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\r\n b=abc\r\n"
      "Subject: =?utf-8?q?caf=C3=A9?= plans\r\n"
      "From: Ann <ann@example.org>\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"old\"\r\n"
      "Content-Transfer-Encoding: 7bit\r\n"
      "X-Last: yes\r\n";
  // Both cases share the received headers and differ in the subject the message itself holds. It
  // is compared with the received one after decoding: equal text leaves the received line
  // untouched, other text replaces it at the same place, between DKIM-Signature and From.
  struct Case {
    const char* own;
    const char* subjectLine;  // as written
  };
  const Case cases[] = {
      // The same subject: the received header stays byte for byte.
      {"café plans", "Subject: =?utf-8?q?caf=C3=A9?= plans\r\n"},
      {"[EXT] café plans", "Subject: [EXT] =?UTF-8?B?Y2Fmw6k=?= plans\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.own);
    MsgBuilder b;
    unicode(b, "", kIdTransportMessageHeaders, received);
    unicode(b, "", kIdSubject, c.own);
    // This sender differs from the received From and must not appear: received headers win over
    // the model where they name an address.
    b.text("", kIdSenderSmtpAddress, "other@example.org")
        .text("", kIdBody, "x");
    const std::string eml = emlOf(b);
    // Keeps the line end of the last header and leaves out the blank line after it. The expected
    // text thus also shows that the old MIME-Version, Content-Type and Content-Transfer-Encoding
    // are gone, and that new ones, fitting the body now written, follow the received lines.
    const std::string head = eml.substr(0, eml.find("\r\n\r\n") + 2);
    const std::string expected =
        "Received: from a.example.org\r\n\tby b.example.org; Mon, 1 Jan 2024 "
        "00:00:00 +0000\r\n"
        "DKIM-Signature: v=1; a=rsa-sha256; d=example.org;\r\n b=abc\r\n" +
        std::string(c.subjectLine) +
        "From: Ann <ann@example.org>\r\n"
        "X-Last: yes\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n";
    EXPECT_EQ(expected, head);
  }
}

TEST(Eml, StartsNoLineWhereReceivedHeadersHideOne) {
  const char kHeaders[] =
      "X-A: one\rBcc: hidden@example.org\r\nX-B: two\0three\x1b\r\n"
      "X-C: lf\nX-D: end\r\n";
  MsgBuilder b;
  // The array has a zero byte in its middle, so its length is given: a string made from the
  // pointer alone would end at "two". The 1 taken off is the terminator.
  b.text("", kIdTransportMessageHeaders,
         std::string(kHeaders, sizeof kHeaders - 1));
  b.text("", kIdBody, "x");
  const std::string eml = emlOf(b);
  EXPECT_TRUE(onlyCrlf(eml));
  // A lone CR, the zero byte and the escape character each become a space, so the hidden Bcc stays
  // inside X-A. A lone LF does end a line: X-D remains a field of its own and gets a CRLF.
  EXPECT_EQ(
      "X-A: one Bcc: hidden@example.org\r\nX-B: two three \r\n"
      "X-C: lf\r\nX-D: end\r\n",
      eml.substr(0, eml.find("MIME-Version:")));
}

TEST(Eml, WritesNoControlOfABodyAsItIs) {
  MsgBuilder b;
  b.text("", kIdBody, "plain \x1b]0;title\x07 text\x7f");
  const std::string eml = emlOf(b);
  // Looks at the raw output: none of the three control characters may stand there. The decoded
  // body below must still have them, so they have to be hidden by the transfer encoding and not
  // removed.
  EXPECT_EQ(std::string::npos, eml.find_first_of("\x1b\x07\x7f")) << eml;
  const Owned<GMimeMessage> m = parse(eml);
  ASSERT_TRUE(m);
  // The encoder ends the last line.
  EXPECT_EQ("plain \x1b]0;title\x07 text\x7f\r\n",
            decoded(g_mime_message_get_mime_part(m.get())));
}

TEST(Eml, TakesWhatReceivedHeadersLackFromTheModel) {
  MsgBuilder b;
  b.text("", kIdTransportMessageHeaders,
         "Date: Wed, 28 Feb 2018 00:00:00 +0100\r\nX-Mailer: x\r\n");
  b.text("", kIdSubject, "partial")
      .text("", kIdSenderSmtpAddress, "ann@example.org")
      .text("", kIdInternetMessageId, "<p@example.org>");
  b.inlineValue(recipient(0), kIdRecipientType, kTypeInteger32, le(1, 4))
      .text(recipient(0), kIdSmtpAddress, "bob@example.org");
  const std::string eml = emlOf(b);
  // The received lines come first and unchanged, then the fields they lack, in this fixed order.
  // Comparing everything up to MIME-Version also rules out a second Date.
  EXPECT_EQ(
      "Date: Wed, 28 Feb 2018 00:00:00 +0100\r\nX-Mailer: x\r\n"
      "Subject: partial\r\nFrom: ann@example.org\r\nTo: "
      "bob@example.org\r\nMessage-ID: <p@example.org>\r\n",
      eml.substr(0, eml.find("MIME-Version:")));
}

// What copied headers get wrong: a first line that is no field, and
// address fields that name someone without an address, which give way to
// the model's (a Sender the model has none for goes).
TEST(Eml, MendsReceivedHeadersWhereTheyNameNoAddress) {
  MsgBuilder b;
  b.text("", kIdTransportMessageHeaders,
         "Microsoft Mail Internet Headers Version 2.0\r\n"
         "Received: from a.example.org\r\n"
         "From: \"alec milton\"\r\n"
         "Sender: \"alec milton\"\r\n"
         "To: \"Sven Sielenkemper\"\r\n"
         "Cc: undisclosed-recipients:;\r\n"
         "X-Mailer: x\r\n");
  // The sender has only a directory path of type EX, which is no Internet address. The model
  // therefore cannot mend From with an address and gives an empty group, while the recipient below
  // does have one to put into To.
  b.text("", kIdSubject, "s")
      .text("", kIdSenderName, "alec milton")
      .text("", kIdSenderAddressType, "EX")
      .text("", kIdSenderEmailAddress, "/O=ARUP/CN=ALEC.MILTON");
  b.inlineValue(recipient(0), kIdRecipientType, kTypeInteger32, le(1, 4))
      .text(recipient(0), kIdDisplayName, "Sven Sielenkemper")
      .text(recipient(0), kIdSmtpAddress, "sven@otris.de");
  const std::string eml = emlOf(b);
  // Replaced fields keep their place among the received ones, and only the missing Subject goes to
  // the end. The Cc line stays as it is: it is already a group without members, and the model has
  // no Cc recipient to set against it.
  EXPECT_EQ(
      "Received: from a.example.org\r\n"
      "From: alec milton: ;\r\n"
      "To: Sven Sielenkemper <sven@otris.de>\r\n"
      "Cc: undisclosed-recipients:;\r\n"
      "X-Mailer: x\r\n"
      "Subject: s\r\n",
      eml.substr(0, eml.find("MIME-Version:")));
}

// A party without an address is a group of no members under its name; an
// encoded word in that name is kept apart from the colon (RFC 2047 5).
TEST(Eml, NamesAPartyWithoutAnAddressAsAnEmptyGroup) {
  MsgBuilder b;
  unicode(b, "", kIdSenderName, "Tests Chang (\u5f35\u6bd3\u502b)");
  b.text("", kIdSenderAddressType, "EX")
      .text("", kIdSenderEmailAddress, "/O=FT GROUP/CN=LYDIACHANG");
  b.inlineValue(recipient(0), kIdRecipientType, kTypeInteger32, le(1, 4))
      .text(recipient(0), kIdDisplayName, "New Outlook User");
  const std::string eml = emlOf(b);
  // Only the word with characters outside ASCII is encoded, and a space stands between its closing
  // ?= and the colon. The plain name of the recipient needs no such space. No "<>" may turn up
  // anywhere, as that would be an empty address and not a group.
  EXPECT_NE(std::string::npos,
            eml.find("From: Tests Chang =?UTF-8?b?KOW8teavk+WAqyk=?= : ;\r\n"))
      << eml;
  EXPECT_NE(std::string::npos, eml.find("To: New Outlook User: ;\r\n")) << eml;
  EXPECT_EQ(std::string::npos, eml.find("<>"));
  const Owned<GMimeMessage> m = parse(eml);
  ASSERT_TRUE(m);
  // Reading it back proves the syntax: GMime has to see one address, a group, whose decoded name
  // is the name that was stored.
  InternetAddressList* from = g_mime_message_get_from(m.get());
  ASSERT_EQ(1, internet_address_list_length(from));
  InternetAddress* group = internet_address_list_get_address(from, 0);
  ASSERT_TRUE(INTERNET_ADDRESS_IS_GROUP(group));
  EXPECT_EQ("Tests Chang (\u5f35\u6bd3\u502b)",
            std::string(internet_address_get_name(group)));
}

TEST(Eml, ArrangesBodiesAndAttachments) {
  // The reference differs in case from the content id "<logo@example>" used below, and the id has
  // angle brackets that the reference lacks. The image is still expected beside the HTML, so
  // neither difference may matter.
  const std::string kHtml =
      "<html><body><img src=\"cid:Logo@Example\"></body></html>";
  struct Case {
    const char* what;
    std::function<void(MsgBuilder&)> make;
    const char* tree;
  };
  const Case cases[] = {
      {"nothing", [](MsgBuilder&) {}, "text/plain"},
      {"text", [](MsgBuilder& b) { b.text("", kIdBody, "t"); }, "text/plain"},
      {"html",
       [&](MsgBuilder& b) {
         b.streamValue("", kIdHtml, kTypeBinary, bytesOf(kHtml));
       },
       "text/html"},
      {"both",
       [&](MsgBuilder& b) {
         b.text("", kIdBody, "t");
         b.streamValue("", kIdHtml, kTypeBinary, bytesOf(kHtml));
       },
       "multipart/alternative[text/plain,text/html]"},
      {"html from the RTF",
       [](MsgBuilder& b) {
         b.streamValue("", kIdRtfCompressed, kTypeBinary,
                       storedRtf("{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag "
                                 "<p>}hi{\\*\\htmltag </p>}}"));
       },
       // The text is the HTML's, as every output gives it.
       "multipart/alternative[text/plain,text/html]"},
      {"RTF of its own: its text and its HTML converted",
       [](MsgBuilder& b) {
         b.streamValue("", kIdRtfCompressed, kTypeBinary,
                       storedRtf("{\\rtf1\\ansi some {\\b bold}}"));
       },
       "multipart/alternative[text/plain,text/html]"},
      {"an image the HTML shows, and a document",
       [&](MsgBuilder& b) {
         // Each layer holds what belongs to it: the image is tied to the HTML alone in
         // multipart/related, the two bodies are alternatives, and the document stands beside them
         // in multipart/mixed. The PDF has no MIME tag, so its type follows from its name.
         b.text("", kIdBody, "t");
         b.streamValue("", kIdHtml, kTypeBinary, bytesOf(kHtml));
         addAttachment(b, 0, "logo.png", "image/png", "PNG");
         b.text(attachment(0), kIdAttachContentId, "<logo@example>");
         addAttachment(b, 1, "report.pdf", "", "%PDF");
       },
       "multipart/mixed[multipart/alternative[text/plain,multipart/related["
       "text/html,image/png]],application/pdf]"},
      {"a hidden image by content location",
       [&](MsgBuilder& b) {
         // The HTML names the image by its address, and the attachment's content location is that
         // same address, so it joins the HTML in multipart/related without a content id.
         b.streamValue("", kIdHtml, kTypeBinary,
                       bytesOf("<img src=\"http://x/a.gif\">"));
         addAttachment(b, 0, "a.gif", "", "GIF");
         b.text(attachment(0), kIdAttachContentLocation, "http://x/a.gif");
         b.inlineValue(attachment(0), kIdAttachmentHidden, kTypeBoolean,
                       le(1, 2));
       },
       "multipart/related[text/html,image/gif]"},
      {"a hidden image the HTML does not refer to, and a visible one by "
       "content location only",
       [&](MsgBuilder& b) {
         // The HTML refers to neither image: one has another content id, the other a location that
         // does not occur in it. Both go out as ordinary attachments, so a hidden one is not lost
         // either.
         b.streamValue("", kIdHtml, kTypeBinary, bytesOf(kHtml));
         addAttachment(b, 0, "a.gif", "", "GIF");
         b.text(attachment(0), kIdAttachContentId, "<other@example>");
         b.inlineValue(attachment(0), kIdAttachmentHidden, kTypeBoolean,
                       le(1, 2));
         addAttachment(b, 1, "b.png", "", "PNG");
         b.text(attachment(1), kIdAttachContentLocation, "http://x/b.png");
       },
       "multipart/mixed[text/html,image/gif,image/png]"},
      {"a content id but no HTML to show it",
       [](MsgBuilder& b) {
         b.text("", kIdBody, "t");
         addAttachment(b, 0, "logo.png", "image/png", "PNG");
         b.text(attachment(0), kIdAttachContentId, "logo@example");
       },
       "multipart/mixed[text/plain,image/png]"},
      {"attachments only",
       [](MsgBuilder& b) { addAttachment(b, 0, "a.docx", "", "PK"); },
       "multipart/mixed[application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document]"},
      {"an embedded message with one of its own",
       [](MsgBuilder& b) {
         // Storage paths nest by joining: embedded() names the message inside an attachment, and
         // the paths of its own attachments start with that. The deepest message has just a
         // subject and still gets a text/plain part, as the case "nothing" does.
         b.text("", kIdBody, "outer");
         b.inlineValue(attachment(0), kIdAttachMethod, kTypeInteger32,
                       le(5, 4));
         b.text(attachment(0), kIdDisplayName, "Forwarded");
         const std::string inner = embedded(attachment(0));
         b.text(inner, kIdSubject, "inner").text(inner, kIdBody, "inner body");
         b.inlineValue(inner + attachment(0), kIdAttachMethod, kTypeInteger32,
                       le(5, 4));
         b.text(embedded(inner + attachment(0)), kIdSubject, "deepest");
       },
       "multipart/mixed[text/plain,message/rfc822(multipart/mixed[text/"
       "plain,message/rfc822(text/plain)])]"},
      {"an OLE object and a file by reference",
       [](MsgBuilder& b) {
         // Neither attachment has any data stored: the first is a storage, the second names a file
         // elsewhere. Each still gets a part, so the reader sees that something was attached; the
         // name plan.xlsx does not lend its type to a part without the file.
         b.inlineValue(attachment(0), kIdAttachMethod, kTypeInteger32,
                       le(6, 4));
         b.storage(embedded(attachment(0)));
         b.inlineValue(attachment(1), kIdAttachMethod, kTypeInteger32,
                       le(2, 4));
         b.text(attachment(1), kIdAttachLongFilename, "plan.xlsx");
         b.text(attachment(1), 0x370D, "\\\\server\\share\\plan.xlsx");
       },
       "multipart/mixed[application/octet-stream,application/octet-stream]"},
  };
  // A fresh builder for each case, so that no property of one case reaches the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    c.make(b);
    const std::string eml = emlOf(b);
    EXPECT_EQ(c.tree, treeOf(eml));
    EXPECT_TRUE(onlyCrlf(eml));
  }
}

// --keep-rtf: the RTF body, as it decompresses, after the message's own
// attachments, in each message whose body is converted from it, and in no
// other.
TEST(Eml, KeepsTheRtfABodyIsConvertedFromWhereAsked) {
  const std::string own = "{\\rtf1\\ansi some {\\b bold}}";
  const std::string fromText = "{\\rtf1\\ansi\\fromtext plain\\par}";
  const std::string fromHtml =
      "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <p>}hi{\\*\\htmltag </p>}}";
  const std::string alternative = "multipart/alternative[text/plain,text/html]";
  struct Case {
    const char* what;
    std::function<void(MsgBuilder&)> make;
    bool keep;
    std::string tree;
  };
  // Makes a step that stores `text` as the compressed RTF body of the message at `storage`. The
  // inner lambda captures by copy because it is called after this one has returned, when the
  // strings the two references were bound to may be gone.
  auto rtf = [](const std::string& storage, const std::string& text) {
    return [=](MsgBuilder& b) {
      b.streamValue(storage, kIdRtfCompressed, kTypeBinary,
                    kivtest::compressedRtf(text));
    };
  };
  const Case cases[] = {
      {"RTF of its own, not asked", rtf("", own), false, alternative},
      {"RTF of its own", rtf("", own), true,
       "multipart/mixed[" + alternative + ",application/rtf]"},
      {"RTF of its own after a stored text and an attachment",
       [&](MsgBuilder& b) {
         b.text("", kIdBody, "stored");
         addAttachment(b, 0, "report.pdf", "", "%PDF");
         rtf("", own)(b);
       },
       true,
       "multipart/mixed[" + alternative + ",application/pdf,application/rtf]"},
      {"made from text: its text is whole", rtf("", fromText), true,
       "text/plain"},
      {"made from HTML: its HTML is whole", rtf("", fromHtml), true,
       alternative},
      {"beside a stored HTML body, which is shown",
       [&](MsgBuilder& b) {
         // The stored HTML is the body shown, so nothing is converted from the RTF, and it is left
         // out even though keeping it was asked for.
         b.streamValue("", kIdHtml, kTypeBinary, bytesOf("<p>stored</p>"));
         rtf("", own)(b);
       },
       true, alternative},
      {"an embedded message's, in it",
       [&](MsgBuilder& b) {
         b.text("", kIdBody, "outer");
         b.inlineValue(attachment(0), kIdAttachMethod, kTypeInteger32,
                       le(5, 4));
         // The option reaches embedded messages: the RTF must stand inside the message/rfc822 part
         // it belongs to, not among the attachments of the outer message, which has no RTF.
         rtf(embedded(attachment(0)), own)(b);
       },
       true,
       "multipart/mixed[text/plain,message/rfc822(multipart/mixed[" +
           alternative + ",application/rtf])]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    c.make(b);
    EmlOptions options;
    options.keepRtf = c.keep;
    const std::string eml = emlOf(b, options);
    EXPECT_EQ(c.tree, treeOf(eml));
    const Owned<GMimeMessage> m = parse(eml);
    ASSERT_TRUE(m);
    std::vector<GMimeObject*> parts;
    leaves(g_mime_message_get_mime_part(m.get()), parts);
    // Passes over trees without an RTF part; that there is one where it is due is already settled
    // by the comparison of the trees. The content must be the decompressed text, not the bytes as
    // stored.
    for (GMimeObject* part : parts) {
      if (typeOf(part) == "application/rtf") {
        EXPECT_EQ(own, decoded(part));
        EXPECT_STREQ("body.rtf", g_mime_part_get_filename(GMIME_PART(part)));
        EXPECT_EQ("attachment",
                  std::string(g_mime_object_get_disposition(part)));
      }
    }
  }
}

TEST(Eml, ConvertsEveryEmbeddedMessageTheModelLoads) {
  MsgBuilder b;
  std::string storage;
  // Each round puts one more message inside the last, so the path grows by one attachment and one
  // embedded message. The outermost embedded one is "level 1", which makes the number in a subject
  // equal to its depth.
  for (int level = 0; level < 70; ++level) {
    b.inlineValue(storage + attachment(0), kIdAttachMethod, kTypeInteger32,
                  le(5, 4));
    storage = embedded(storage + attachment(0));
    b.text(storage, kIdSubject, "level " + std::to_string(level + 1));
  }
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
  std::size_t depth = 0;
  // Counts how far the model went instead of assuming 70, since loading may stop earlier; the
  // conversion is held to what was loaded. More than 16 levels are asked for so that the test does
  // reach deep nesting.
  for (const kivmsg::Message* m = &loaded.message();
       !m->attachments.empty() && m->attachments[0].message;
       m = m->attachments[0].message.get()) {
    ++depth;
  }
  ASSERT_GT(depth, 16u);
  const std::string eml = emlOf(loaded.message());
  std::size_t parts = 0;
  // Counted in the text itself, so no limit of a parser on nesting takes part. Moving on by one is
  // enough to leave the match just found.
  for (std::size_t at = 0;
       (at = eml.find("Content-Type: message/rfc822", at)) != std::string::npos;
       ++at) {
    ++parts;
  }
  EXPECT_EQ(depth, parts);
  EXPECT_NE(std::string::npos,
            eml.find("Subject: level " + std::to_string(depth) + "\r\n"));
}

TEST(Eml, WritesAttachmentsWithTheirNamesTypesIdsAndBytes) {
  std::string binary;
  // 7 is odd, so i * 7 runs through all 256 byte values before it repeats: zero bytes, CR and LF
  // are among them and must come back unchanged.
  for (int i = 0; i < 100000; ++i) {
    binary.push_back(static_cast<char>(i * 7));
  }
  MsgBuilder b;
  b.text("", kIdBody, "see attached");
  const std::string longName =
      "Bericht über Änderungen – ein sehr langer Name, der gefaltet werden "
      "muss (2024).pdf";
  addAttachment(b, 0, longName, "application/pdf; name=x", binary);
  // The name has no extension and there is no MIME tag; the stored extension ".txt" alone must
  // lead to text/plain. Its lines end in LF, and the check at the end wants them back that way, so
  // an attachment's line ends may not be rewritten.
  addAttachment(b, 1, "notes", "", "line 1\nline 2\n");
  b.text(attachment(1), kIdAttachExtension, ".txt");
  b.text(attachment(1), kIdAttachContentId, "notes@example");
  const std::string eml = emlOf(b);
  const Owned<GMimeMessage> m = parse(eml);
  ASSERT_TRUE(m);
  std::vector<GMimeObject*> parts;
  leaves(g_mime_message_get_mime_part(m.get()), parts);
  ASSERT_EQ(3u, parts.size());
  // The name is encoded by parameter (RFC 2231), not left raw.
  EXPECT_NE(std::string::npos, eml.find("filename*0*=utf-8''Bericht%20%C3%BC"));
  EXPECT_EQ(longName, g_mime_part_get_filename(GMIME_PART(parts[1])));
  EXPECT_EQ("application/pdf", typeOf(parts[1]));
  EXPECT_EQ(binary, decoded(parts[1]));
  EXPECT_EQ("attachment", std::string(g_mime_object_get_disposition(parts[1])));
  EXPECT_EQ("text/plain", typeOf(parts[2]));
  EXPECT_EQ("notes@example",
            std::string(g_mime_object_get_content_id(parts[2])));
  EXPECT_EQ("line 1\nline 2\n", decoded(parts[2]));
}

// Readers that decode each piece of an RFC 2231 value on its own (Python's
// email package) lose a character split between two pieces.
TEST(Eml, SplitsLongNamesOnlyBetweenWholeCharacters) {
  const std::string names[] = {
      "Microsoft Outlook \u30c6\u30b9\u30c8 \u30e1\u30c3\u30bb\u30fc"
      "\u30b8",
      "\u00c4\u00e4\u00d6\u00f6\u00dc\u00fc\u00df\u00c4\u00e4\u00d6"
      "\u00f6\u00dc\u00fc\u00df\u00c4\u00e4\u00d6\u00f6\u00dc\u00fc"
      "\u00df\u00c4\u00e4\u00d6\u00f6\u00dc\u00fc\u00df.pdf",
      "\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604\U0001F605"
      "\U0001F606\U0001F607 smileys.txt",
      "a plain ASCII name, but one too long for a line of its own, with "
      "spaces, quotes (\") and a semicolon; in it.txt",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    MsgBuilder b;
    b.text("", kIdBody, "see attached");
    addAttachment(b, 0, name, "application/pdf", "data");
    const std::string eml = emlOf(b);
    const Owned<GMimeMessage> m = parse(eml);
    ASSERT_TRUE(m);
    std::vector<GMimeObject*> parts;
    leaves(g_mime_message_get_mime_part(m.get()), parts);
    ASSERT_EQ(2u, parts.size());
    EXPECT_EQ(name, g_mime_part_get_filename(GMIME_PART(parts[1])));
    // Each piece of each parameter, decoded alone, is whole UTF-8; each
    // line of the headers fits in 78 columns.
    std::size_t pieces = 0;
    // "*=" ends the name of an encoded piece, as in filename*0*=, so the value starts two
    // characters on. A piece written without encoding (filename*1=) does not match.
    for (std::size_t at = 0; (at = eml.find("*=", at)) != std::string::npos;
         at += 2) {
      std::size_t begin = at + 2;
      // Only the first piece of a value carries the charset and the empty language, 7 characters
      // that are not part of the name.
      if (eml.compare(begin, 7, "utf-8''") == 0) {
        begin += 7;
      }
      const std::size_t end = eml.find_first_of(";\r", begin);
      std::string piece;
      for (std::size_t i = begin; i < end; ++i) {
        // "%C3" becomes the byte C3, and i moves onto its last digit, the loop going on from
        // there. The bound asks that both digits lie before `end`.
        if (eml[i] == '%' && i + 2 < end) {
          piece +=
              static_cast<char>(std::stoi(eml.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          piece += eml[i];
        }
      }
      EXPECT_TRUE(kivmsg::isValidUtf8(piece)) << piece;
      ++pieces;
    }
    // More than one piece proves that a value was really split; with a single one the check of
    // whole characters would show nothing.
    EXPECT_GT(pieces, 1u);
    // Ends where the attachment's bytes begin. Where they do not follow a blank line as plain
    // text, find() gives npos and the whole message is measured.
    const std::string head = eml.substr(0, eml.find("\r\n\r\ndata"));
    for (std::size_t at = 0, next; at < head.size(); at = next + 2) {
      // The last line has no CRLF left in `head`, so its end is the end of the text. The width
      // excludes the CRLF, and `next + 2` steps over it.
      next = std::min(head.find("\r\n", at), head.size());
      EXPECT_LE(next - at, 78u) << head.substr(at, next - at);
    }
  }
}

// MIME lets a message type's bytes go only as they are (7bit, 8bit), never
// base64: a stored one keeps its type where its bytes can, and is an octet
// stream where they cannot.
TEST(Eml, KeepsAStoredMessageTypeWhereItsBytesCanGoAsTheyAre) {
  const std::string report =
      "Reporting-MTA: dns;mail.example.org\r\n\r\n"
      "Final-Recipient: rfc822;ann@example.org\r\nAction: delayed\r\n";
  struct Case {
    const char* what;
    const char* type;
    std::string data;
    const char* written;  // the type of the part
    const char* encoding;
  };
  // The string with the zero byte gives its length, 7, or it would end after "A: b". The line too
  // long has 3 + 998 = 1001 characters, above the 998 that mail allows in a line. The last three
  // cases have harmless bytes: there the type alone rules out writing the data as it is.
  const Case cases[] = {
      {"a delivery report", "message/delivery-status", report,
       "message/delivery-status", "7bit"},
      {"the type in any case, with parameters",
       "Message/Disposition-Notification; x=y", report,
       "message/disposition-notification", "7bit"},
      {"8-bit text", "message/delivery-status",
       "X-Display-Name: Jos\xC3\xA9\r\n", "message/delivery-status", "8bit"},
      {"a line end of LF alone", "message/delivery-status", "Action: failed\n",
       "message/delivery-status", "7bit"},
      {"a zero byte", "message/delivery-status", std::string("A: b\0\r\n", 7),
       "application/octet-stream", "base64"},
      {"a CR alone", "message/delivery-status", "A: b\rC: d\r\n",
       "application/octet-stream", "base64"},
      {"a line too long", "message/delivery-status",
       "A: " + std::string(998, 'x') + "\r\n", "application/octet-stream",
       "base64"},
      {"a part of another message", "message/partial", report,
       "application/octet-stream", "base64"},
      {"a message elsewhere", "message/external-body", report,
       "application/octet-stream", "base64"},
      {"a multipart type", "multipart/mixed", report,
       "application/octet-stream", "base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MsgBuilder b;
    b.text("", kIdBody, "see attached");
    addAttachment(b, 0, "", c.type, c.data);
    const std::string eml = emlOf(b);
    const Owned<GMimeMessage> m = parse(eml);
    ASSERT_TRUE(m);
    GMimeObject* body = g_mime_message_get_mime_part(m.get());
    ASSERT_TRUE(GMIME_IS_MULTIPART(body));
    ASSERT_EQ(2, g_mime_multipart_get_count(GMIME_MULTIPART(body)));
    GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(body), 1);
    EXPECT_EQ(c.written, typeOf(part));
    EXPECT_EQ(c.encoding, header(part, "Content-Transfer-Encoding"));
    std::string data = c.data;
    // Turns the stored data into the form expected on the wire. In "Action: failed\n" the LF is at
    // 14; the CR goes in there, the LF moves to 15, and the search resumes at 16, so the same LF
    // is not met again.
    for (std::size_t at = 0; (at = data.find('\n', at)) != std::string::npos;
         at += 2) {
      if (at == 0 || data[at - 1] != '\r') {
        data.insert(at, "\r");  // LF alone is written as CRLF
      }
    }
    // Data sent as it is must follow the blank line after the part's headers, with no encoding
    // applied. Base64 data is compared with the stored bytes, not with the rewritten line ends,
    // since base64 has to keep every byte.
    if (std::string(c.encoding) != "base64") {
      EXPECT_NE(std::string::npos, eml.find("\r\n\r\n" + data)) << eml;
    } else {
      EXPECT_EQ(c.data, decoded(part));
    }
  }
  // A stored message as a file goes as a message too.
  MsgBuilder b;
  addAttachment(b, 0, "part.eml", "message/rfc822", "Subject: x\r\n\r\nbody");
  const Owned<GMimeMessage> m = parse(emlOf(b));
  ASSERT_TRUE(m);
  EXPECT_EQ("multipart/mixed[message/rfc822(text/plain)]",
            tree(g_mime_message_get_mime_part(m.get())));
}

TEST(Eml, SaysWhatItCannotCarryOver) {
  MsgBuilder b;
  // One attachment is a storage without data, the other a reference by path. There is no body, and
  // exactly two leaves are expected below, so no empty text part may be added when attachments
  // exist. Each part has to say in its description what is missing.
  b.inlineValue(attachment(0), kIdAttachMethod, kTypeInteger32, le(6, 4));
  b.storage(embedded(attachment(0)));
  b.inlineValue(attachment(1), kIdAttachMethod, kTypeInteger32, le(4, 4));
  b.text(attachment(1), 0x370D, "\\\\server\\share\\plan.xlsx");
  const Owned<GMimeMessage> m = parse(emlOf(b));
  ASSERT_TRUE(m);
  std::vector<GMimeObject*> parts;
  leaves(g_mime_message_get_mime_part(m.get()), parts);
  ASSERT_EQ(2u, parts.size());
  EXPECT_EQ("OLE object: its storage is not carried over",
            header(parts[0], "Content-Description"));
  EXPECT_EQ(
      "attached by reference to \\\\server\\share\\plan.xlsx: only what the "
      "message holds is here",
      header(parts[1], "Content-Description"));
}

// Holds what a converter that rebuilt the entity would change: a header folded with a tab, an
// 8-bit character, a space before a line end. A signature covers exact bytes, so any such change
// would break it. The entity starts with its own Content-Type and has no MIME-Version.
const std::string kSignedEntity =
    "Content-Type: multipart/signed; protocol=\"application/"
    "pkcs7-signature\";\r\n\tmicalg=sha-256; boundary=\"sig\"\r\n"
    "\r\n"
    "--sig\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Content-Transfer-Encoding: 8bit\r\n"
    "\r\n"
    "signed text, caf\xC3\xA9, trailing space \r\n"
    "--sig\r\n"
    "Content-Type: application/pkcs7-signature; name=smime.p7s\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "MIIB\r\n"
    "--sig--\r\n";

// The message class and the MIME tag together mark the message as signed. The stored text body
// differs from the text in the entity, so output made from the store's copy would not pass for the
// signed original.
void signedMessage(MsgBuilder& b, const std::string& storage,
                   const std::string& entity = kSignedEntity) {
  b.text(storage, kIdMessageClass, "IPM.Note.SMIME.MultipartSigned")
      .text(storage, kIdSubject, "signed")
      .text(storage, kIdBody, "signed text, as the store keeps it");
  b.text(storage + attachment(0), kIdAttachMimeTag, "multipart/signed");
  b.inlineValue(storage + attachment(0), kIdAttachMethod, kTypeInteger32,
                le(1, 4));
  b.streamValue(storage + attachment(0), kIdAttachData, kTypeBinary,
                bytesOf(entity));
}

TEST(Eml, WritesTheSignedEntityAsStored) {
  MsgBuilder b;
  signedMessage(b, "");
  const std::string eml = emlOf(b);
  // No blank line here: the entity's first line continues the header block of the message, and its
  // own blank line ends that block. An extra line end would turn the entity's headers into body
  // text.
  const std::string head = "Subject: signed\r\nMIME-Version: 1.0\r\n";
  EXPECT_EQ(head + kSignedEntity, eml);

  MsgBuilder outer;
  outer.text("", kIdBody, "forwarding");
  outer.inlineValue(attachment(0), kIdAttachMethod, kTypeInteger32, le(5, 4));
  signedMessage(outer, embedded(attachment(0)));
  const std::string forwarded = emlOf(outer);
  // Received headers that name the old structure lose those lines, and
  // nothing else is written before the entity.
  const std::string received =
      "Received: from a by b\r\nSubject: signed\r\nMIME-Version: "
      "1.0\r\nContent-Type: multipart/signed; boundary=\"sig\"\r\n";
  // Extends the builder already converted above; building it again gives a message with the same
  // signed entity and received headers besides.
  b.text("", kIdTransportMessageHeaders, received);
  EXPECT_EQ("Received: from a by b\r\n" + head + kSignedEntity, emlOf(b));

  EXPECT_NE(std::string::npos, forwarded.find(head + kSignedEntity));
  EXPECT_EQ(
      "multipart/mixed[text/plain,message/rfc822(multipart/signed["
      "text/plain,application/pkcs7-signature])]",
      treeOf(forwarded));
}

// Case is folded as ASCII folds it, whatever the locale of the program
// that converts (inside Python it is the user's).
TEST(Eml, FoldsCaseAsAsciiDoesInAnyLocale) {
  // In Turkish the lower case of "I" is a dotless i, so folding by locale would match neither
  // MIME-VERSION nor PKCS7-MIME. The object is a named local so that it lasts for every conversion
  // of the test.
  const kivtest::TurkishLocale turkish;
  if (!turkish.available) {
    GTEST_SKIP() << "no Turkish locale can be made here";
  }
  // The signed entity's own MIME-Version, in capitals, is the only one.
  MsgBuilder signedOne;
  signedMessage(signedOne, "", "MIME-VERSION: 1.0\r\n" + kSignedEntity);
  EXPECT_EQ("Subject: signed\r\nMIME-VERSION: 1.0\r\n" + kSignedEntity,
            emlOf(signedOne));
  // An envelope known by its MIME tag alone.
  MsgBuilder sealed;
  sealed.text("", kIdMessageClass, "IPM.Note.SMIME");
  addAttachment(sealed, 0, "sealed", "APPLICATION/PKCS7-MIME",
                "\x30\x80\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03");
  const Owned<GMimeMessage> m = parse(emlOf(sealed));
  ASSERT_TRUE(m);
  EXPECT_EQ("application/pkcs7-mime",
            typeOf(g_mime_message_get_mime_part(m.get())));
}

TEST(Eml, WritesTheEnvelopeOfAnEncryptedMessageAsItsBody) {
  // The start of a PKCS #7 ContentInfo: SEQUENCE, then the OID of
  // enveloped data (1.2.840.113549.1.7.3) or signed data (.2). The type is
  // told from the first 64 bytes; without the OID there, or without the
  // number after it, the envelope is taken for enveloped data.
  const std::string oid = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07";
  // Has a zero byte in it, so the length is given.
  const std::string tail("\xA0\x80\x00\xFF", 4);
  struct Case {
    const char* what;
    std::string envelope;
    const char* type;
  };
  // The OID prefix is 10 bytes long. After 53 bytes of filling it ends at byte 63 and the number
  // is the 64th, the last one looked at; with 54 the number is the 65th and the type falls back to
  // enveloped data.
  const Case cases[] = {
      {"enveloped", "\x30\x80" + oid + "\x03" + tail, "enveloped-data"},
      {"signed", "\x30\x80" + oid + "\x02" + tail, "signed-data"},
      {"signed, the number the 64th byte", std::string(53, 'x') + oid + "\x02",
       "signed-data"},
      {"the number past the 64 bytes", std::string(54, 'x') + oid + "\x02",
       "enveloped-data"},
      {"the OID and no number", "\x30\x80" + oid, "enveloped-data"},
      {"no OID", std::string(200, 'x'), "enveloped-data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& envelope = c.envelope;
    MsgBuilder b;
    b.text("", kIdMessageClass, "IPM.Note.SMIME")
        .text("", kIdSubject, "secret");
    addAttachment(b, 0, "smime.p7m", "application/pkcs7-mime", envelope);
    const Owned<GMimeMessage> m = parse(emlOf(b));
    ASSERT_TRUE(m);
    GMimeObject* body = g_mime_message_get_mime_part(m.get());
    EXPECT_EQ("application/pkcs7-mime", typeOf(body));
    EXPECT_EQ(c.type, std::string(g_mime_object_get_content_type_parameter(
                          body, "smime-type")));
    EXPECT_EQ("smime.p7m",
              std::string(g_mime_part_get_filename(GMIME_PART(body))));
    // The bytes must be the stored ones in every case, also where the type could not be told from
    // them.
    EXPECT_EQ(envelope, decoded(body));
  }
}

TEST(Eml, StopsWhenTheSinkRefuses) {
  MsgBuilder b;
  b.text("", kIdBody, "text");
  // 1 MiB, far above the 4096 bytes at which the sink refuses, so the refusal comes while there is
  // still much to write.
  addAttachment(b, 0, "big.bin", "", std::string(1 << 20, 'x'));
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
  std::size_t taken = 0;
  std::size_t callsAfterRefusal = 0;
  bool refused = false;
  std::vector<kivreader::Warning> met;
  EXPECT_FALSE(writeEml(
      loaded.message(),
      [&](const char*, std::size_t n) {
        // Counted before `refused` is set, so the call that refuses is not counted itself. Any
        // later call is, even one for a closing boundary: after the first false the sink may not
        // be called again.
        callsAfterRefusal += refused ? 1 : 0;
        taken += n;
        refused = taken >= 4096;
        return !refused;
      },
      "/", met));
  EXPECT_TRUE(refused);
  EXPECT_EQ(0u, callsAfterRefusal);
}

// What deriving bodies met is said for the storage of the message it was
// met in, an embedded one's too, as the record says it.
TEST(Eml, SaysTheDamageOfEachMessagesRtfWhereTheRecordDoes) {
  Bytes damaged = kivtest::compressedRtf("{\\rtf1\\ansi\\fromtext words}");
  // Byte 12 is where the compressed RTF's header keeps its CRC. One flipped bit there makes the
  // check fail and leaves the text whole, so the body is still read and just the warning is added.
  damaged[12] ^= 0x01;
  MsgBuilder b;
  b.streamValue("", kIdRtfCompressed, kTypeBinary, damaged);
  // Number 3 for the only attachment: the place named in the warning must come from the storage's
  // own number, not from its position in the list, which is 0.
  b.inlineValue(attachment(3), kIdAttachMethod, kTypeInteger32, le(5, 4));
  b.streamValue(embedded(attachment(3)), kIdRtfCompressed, kTypeBinary,
                damaged);
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
  std::vector<kivreader::Warning> eml;
  EXPECT_TRUE(writeEml(
      loaded.message(), [](const char*, std::size_t) { return true; }, "/",
      eml));
  std::vector<kivreader::Warning> record;
  // The same loaded message goes through both outputs, each with its own list, so the two can be
  // compared entry by entry.
  kivreader::fileJsonLine("x.msg", loaded.message(), {}, record);
  const std::string what =
      "property 10090102: the RTF body is damaged (CRC does not match its "
      "contents): what it decodes to is read";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/", what},
      {"/__attach_version1.0_#00000003/__substg1.0_3701000D", what}};
  // Order counts as well as content: the outer message's damage first, then the embedded one's,
  // each said once.
  for (const auto* met : {&eml, &record}) {
    std::vector<std::pair<std::string, std::string>> said;
    for (const kivreader::Warning& w : *met) {
      said.emplace_back(w.where, w.what);
    }
    EXPECT_EQ(expected, said);
  }
}

}  // namespace
}  // namespace kivmime
