// The bundled example message, built with the fixture writer.

#include "testing/example_message.h"

#include <cstdint>
#include <string>
#include <vector>

#include "testing/cfb_builder.h"

namespace kivtest {

namespace {

// clang-format off
constexpr std::uint32_t kPtypInteger32 = 0x0003;
constexpr std::uint32_t kPtypString    = 0x001F;
constexpr std::uint32_t kPtypBinary    = 0x0102;
constexpr std::uint32_t kReadWrite     = 0x00000006;  // readable | writable
// clang-format on

void putU32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
}

// One 16-byte entry of a fixed-size property stream.
void fixedEntry(Bytes& out, std::uint32_t id, std::uint32_t value) {
  putU32(out, id << 16 | kPtypInteger32);
  putU32(out, kReadWrite);
  putU32(out, value);
  putU32(out, 0);
}

// The entry of a property kept in a stream of its own: its size, which for
// UTF-16 text counts a terminator that the stream does not hold.
void streamEntry(Bytes& out, std::uint32_t id, std::uint32_t type,
                 std::size_t streamSize) {
  putU32(out, id << 16 | type);
  putU32(out, kReadWrite);
  putU32(out, static_cast<std::uint32_t>(streamSize) +
                  (type == kPtypString ? 2 : 0));
  putU32(out, 0);
}

std::string hex4(std::uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) {
    s[i] = digits[v & 15];
  }
  return s;
}

struct Property {
  std::uint32_t id;
  std::uint32_t type;
  Bytes value;
};

// Adds the property streams of one object (message, recipient, attachment)
// and returns the entries they need in its property stream.
Bytes addProperties(CfbBuilder& builder, const std::string& storage,
                    const std::vector<Property>& properties) {
  Bytes entries;
  for (const Property& p : properties) {
    builder.addStream(storage + "/" + prop(hex4(p.id), hex4(p.type)), p.value);
    streamEntry(entries, p.id, p.type, p.value.size());
  }
  return entries;
}

Bytes text(const std::string& s) {
  return utf16le(s);
}

}  // namespace

Bytes exampleMessage() {
  CfbBuilder builder(3);

  const std::string body =
      "Hello Bob,\r\n\r\n"
      "Please find the notes of Monday's meeting attached. The quarterly\r\n"
      "figures are due on Friday; Carol will collect them.\r\n\r\n"
      "Regards,\r\nAlice\r\n";
  const std::string html =
      "<html><head><meta charset=\"utf-8\"></head><body>\r\n"
      "<p>Hello Bob,</p>\r\n"
      "<p>Please find the notes of Monday's meeting attached. The quarterly\r\n"
      "figures are due on <b>Friday</b>; Carol will collect them.</p>\r\n"
      "<p>Regards,<br>Alice</p>\r\n"
      "</body></html>\r\n";
  const std::string headers =
      "Received: from mail.example.com (mail.example.com [192.0.2.25])\r\n"
      "\tby mx.example.org with ESMTPS id 4711\r\n"
      "\tfor <bob@example.org>; Mon, 15 Jan 2024 09:30:02 +0000\r\n"
      "Message-ID: <20240115093000.4711@example.com>\r\n"
      "Date: Mon, 15 Jan 2024 09:30:00 +0000\r\n"
      "From: Alice Example <alice@example.com>\r\n"
      "To: Bob Builder <bob@example.org>\r\n"
      "Cc: Carol Jones <carol@example.net>\r\n"
      "Subject: Meeting notes and quarterly figures\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"=_boundary_4711\"\r\n"
      "\r\n";
  std::string notes;
  for (int i = 1; i <= 75; ++i) {
    notes += "Item " + std::to_string(i) +
             ": the figures for this item are collected by Friday.\r\n";
  }

  const std::vector<Property> message = {
      {0x001A, kPtypString, text("IPM.Note")},
      {0x0037, kPtypString, text("Meeting notes and quarterly figures")},
      {0x0070, kPtypString, text("Meeting notes and quarterly figures")},
      {0x1000, kPtypString, text(body)},
      {0x1013, kPtypBinary, bytes(html)},
      {0x0C1A, kPtypString, text("Alice Example")},
      {0x0C1E, kPtypString, text("SMTP")},
      {0x0C1F, kPtypString, text("alice@example.com")},
      {0x0E04, kPtypString, text("Bob Builder")},
      {0x0E03, kPtypString, text("Carol Jones")},
      {0x1035, kPtypString, text("<20240115093000.4711@example.com>")},
      {0x007D, kPtypString, text(headers)},
  };
  Bytes top(8, 0);                 // reserved
  putU32(top, 2);                  // next recipient id
  putU32(top, 1);                  // next attachment id
  putU32(top, 2);                  // recipient count
  putU32(top, 1);                  // attachment count
  top.resize(32, 0);               // reserved
  fixedEntry(top, 0x3FDE, 65001);  // internet code page: UTF-8
  fixedEntry(top, 0x0E07, 1);      // message flags: read
  fixedEntry(top, 0x0017, 1);      // importance: normal
  const Bytes topEntries = addProperties(builder, "", message);
  top.insert(top.end(), topEntries.begin(), topEntries.end());
  builder.addStream("/__properties_version1.0", top);

  struct Recipient {
    const char* name;
    const char* address;
    std::uint32_t type;  // 1 To, 2 Cc
  };
  const Recipient recipients[] = {{"Bob Builder", "bob@example.org", 1},
                                  {"Carol Jones", "carol@example.net", 2}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    const std::string storage =
        "/__recip_version1.0_#0000000" + std::to_string(i);
    Bytes props(8, 0);
    fixedEntry(props, 0x0C15, recipients[i].type);
    fixedEntry(props, 0x3000, i);  // row id
    const Bytes entries =
        addProperties(builder, storage,
                      {{0x3001, kPtypString, text(recipients[i].name)},
                       {0x3002, kPtypString, text("SMTP")},
                       {0x3003, kPtypString, text(recipients[i].address)},
                       {0x39FE, kPtypString, text(recipients[i].address)}});
    props.insert(props.end(), entries.begin(), entries.end());
    builder.addStream(storage + "/__properties_version1.0", props);
  }

  const std::string attach = "/__attach_version1.0_#00000000";
  Bytes props(8, 0);
  fixedEntry(props, 0x3705, 1);  // attach method: by value
  fixedEntry(props, 0x0E21, 0);  // attachment number
  fixedEntry(props, 0x0E20, static_cast<std::uint32_t>(notes.size()));
  const Bytes entries =
      addProperties(builder, attach,
                    {{0x3704, kPtypString, text("MEETIN~1.TXT")},
                     {0x3707, kPtypString, text("meeting-notes.txt")},
                     {0x3703, kPtypString, text(".txt")},
                     {0x370E, kPtypString, text("text/plain")},
                     {0x3701, kPtypBinary, bytes(notes)}});
  props.insert(props.end(), entries.begin(), entries.end());
  builder.addStream(attach + "/__properties_version1.0", props);

  // The named-property map, empty: no named properties are used.
  builder.addStream("/__nameid_version1.0/" + prop("0002", "0102"), Bytes());
  builder.addStream("/__nameid_version1.0/" + prop("0003", "0102"), Bytes());
  builder.addStream("/__nameid_version1.0/" + prop("0004", "0102"), Bytes());

  return builder.build();
}

}  // namespace kivtest
