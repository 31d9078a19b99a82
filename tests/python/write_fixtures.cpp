// Writes the Python tests' fixtures into a folder: typed.msg, a message
// holding one property of each kind of value the module converts (the
// values are listed in test_values.py); the damage cases, each as
// damage-N.msg with a line "damage-N.msg<TAB>result<TAB>what" in
// damage.tsv; embedded-damage.msg, whose embedded message and its
// recipient are damaged; and the messages of test_outputs.py, each as
// NAME.msg, one for each way a message gives its bodies, its date and who
// it is from.
//
//   python_fixtures DIR

#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "message/tags.h"
#include "testing/damage_cases.h"
#include "tests/message/msg_builder.h"

namespace {

using kivtest::Bytes;
using kivtest::le;

bool writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  return bool(out);
}

Bytes doubleBytes(double v) {
  std::uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return le(bits, 8);
}

Bytes typedMessage() {
  using namespace kivmsg;
  const std::string set = "00020329-0000-0000-c000-000000000046";
  kivtest::MsgBuilder b;
  b.text("", kIdMessageClass, "IPM.Note")
      .text("", kIdSubject, "Typed values")
      // 2001-02-03T04:05:06.7890123Z
      .inlineValue("", kIdClientSubmitTime, kTypeTime,
                   le(126256467067890123ULL, 8))
      // Before 1601: one tick before the epoch.
      .inlineValue("", kIdMessageDeliveryTime, kTypeTime,
                   le(std::uint64_t(-1), 8))
      // Past the year 9999.
      .inlineValue("", kIdCreationTime, kTypeTime, le(0x7FFFFFFFFFFFFFFFULL, 8))
      .inlineValue("", 0x6000, kTypeCurrency, le(123456, 8))  // 12.3456
      .inlineValue("", 0x6001, kTypeFloatingTime, doubleBytes(36526.5))
      .inlineValue("", 0x6002, kTypeFloatingTime, doubleBytes(NAN))
      .inlineValue("", 0x6003, kTypeBoolean, le(1, 2))
      .inlineValue("", 0x6004, kTypeErrorCode, le(0x80004005, 4))
      .inlineValue("", 0x6005, kTypeInteger16, le(0xFFFF, 2))
      .inlineValue("", 0x6006, kTypeFloating64, doubleBytes(0.25))
      .streamValue("", 0x6007, kTypeGuid, kivtest::guidBytes(set))
      .multiValue("", 0x6008, kTypeString | kTypeMultiple,
                  {{'a', 0, 'b', 0}, {'c', 0}})
      .streamValue("", 0x6009, kTypeBinary, {0, 1, 2, 0xFF})
      .namedLid(0x8000, set, 0x1234)
      .inlineValue("", 0x8000, kTypeInteger32, le(7, 4))
      .namedString(0x8001, set, "Colour")
      .text("", 0x8001, "green")
      .text(kivtest::recipient(0), kIdDisplayName, "Hidden Reader")
      .inlineValue(kivtest::recipient(0), kIdRecipientType, kTypeInteger32,
                   le(3, 4))
      .text(kivtest::attachment(0), kIdAttachLongFilename, "data.bin")
      .inlineValue(kivtest::attachment(0), kIdAttachMethod, kTypeInteger32,
                   le(1, 4))
      .streamValue(kivtest::attachment(0), kIdAttachData, kTypeBinary,
                   Bytes(5000, 0x5A));
  return b.build();
}

// One attachment of 1 MiB, far more than the reader holds of a file at a
// time, so that most of it is read from the file only when asked for.
Bytes largeAttachment() {
  using namespace kivmsg;
  kivtest::MsgBuilder b;
  b.text("", kIdSubject, "Large")
      .text(kivtest::attachment(0), kIdAttachLongFilename, "large.bin")
      .inlineValue(kivtest::attachment(0), kIdAttachMethod, kTypeInteger32,
                   le(1, 4))
      .streamValue(kivtest::attachment(0), kIdAttachData, kTypeBinary,
                   Bytes(1 << 20, 0x5A));
  return b.build();
}

// The bodies, dates and parties of test_outputs.py.
std::vector<std::pair<std::string, Bytes>> readerCases() {
  using namespace kivmsg;
  const std::string fromText = "{\\rtf1\\ansi\\fromtext Rtf text words\\par}";
  const std::string fromHtml =
      "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <p>}Rtf html words"
      "{\\*\\htmltag </p>}}";
  const std::string html = "<p>Only <b>HTML</b> words</p>";
  // 2024-01-15T09:30:00Z, received an hour later, created two.
  const std::uint64_t sent = 133497846000000000ULL;
  const std::uint64_t hour = 36000000000ULL;
  std::vector<std::pair<std::string, Bytes>> out;
  auto add = [&](const char* name, auto&& fill) {
    kivtest::MsgBuilder b;
    b.text("", kIdSubject, name);
    fill(b);
    out.emplace_back(name, b.build());
  };
  auto rtf = [](kivtest::MsgBuilder& b, const Bytes& stored) {
    b.streamValue("", kIdRtfCompressed, kTypeBinary, stored);
  };
  add("text", [&](auto& b) { b.text("", kIdBody, "Plain words"); });
  add("html", [&](auto& b) {
    b.streamValue("", kIdHtml, kTypeBinary, Bytes(html.begin(), html.end()));
  });
  add("rtf-text", [&](auto& b) { rtf(b, kivtest::compressedRtf(fromText)); });
  add("rtf-html", [&](auto& b) { rtf(b, kivtest::compressedRtf(fromHtml)); });
  add("rtf-own", [&](auto& b) {
    rtf(b, kivtest::compressedRtf("{\\rtf1\\ansi Rendered {\\b words}}"));
  });
  add("rtf-crc", [&](auto& b) {
    Bytes damaged = kivtest::compressedRtf(fromText);
    damaged[12] ^= 0x01;
    rtf(b, damaged);
  });
  add("rtf-cut", [&](auto& b) {
    Bytes cut = kivtest::compressedRtf(fromText);
    cut.resize(16 + 4 * 9);  // the header and four runs of eight literals
    rtf(b, cut);
  });
  add("html-1251", [&](auto& b) {
    // "<p>Привет words</p>" in windows-1251, the internet code page.
    const std::string bytes = "<p>\xCF\xF0\xE8\xE2\xE5\xF2 words</p>";
    b.streamValue("", kIdHtml, kTypeBinary, Bytes(bytes.begin(), bytes.end()))
        .inlineValue("", kIdInternetCodepage, kTypeInteger32, le(1251, 4));
  });
  add("none", [](auto&) {});
  const std::pair<const char*, std::vector<std::uint16_t>> dates[] = {
      {"date-sent",
       {kIdClientSubmitTime, kIdMessageDeliveryTime, kIdCreationTime}},
      {"date-received", {kIdMessageDeliveryTime, kIdCreationTime}},
      {"date-created", {kIdCreationTime}},
      {"date-headers", {}},
  };
  for (const auto& date : dates) {
    // Named plainly: a lambda cannot capture a structured binding in C++17.
    const std::vector<std::uint16_t>& times = date.second;
    add(date.first, [&](auto& b) {
      b.text("", kIdBody, "Dated");
      for (const std::uint16_t id : times) {
        const std::uint64_t later = id == kIdClientSubmitTime      ? 0
                                    : id == kIdMessageDeliveryTime ? hour
                                                                   : 2 * hour;
        b.inlineValue("", id, kTypeTime, le(sent + later, 8));
      }
      if (times.empty()) {
        b.text("", kIdTransportMessageHeaders,
               "Subject: date-headers\r\nDate: Mon, 15 Jan 2024 12:30:00 "
               "+0000\r\n");
      }
    });
  }
  auto sender = [](kivtest::MsgBuilder& b) {
    b.text("", kIdSenderName, "Ann Lee")
        .text("", kIdSenderEmailAddress, "ann@example.com")
        .text("", kIdSenderAddressType, "SMTP");
  };
  auto representing = [](kivtest::MsgBuilder& b) {
    b.text("", kIdSentRepresentingName, "Bob Boss")
        .text("", kIdSentRepresentingEmailAddress, "bob@example.com")
        .text("", kIdSentRepresentingAddressType, "SMTP");
  };
  add("from-sender", [&](auto& b) {
    b.text("", kIdBody, "From");
    sender(b);
  });
  add("from-representing", [&](auto& b) {
    b.text("", kIdBody, "From");
    representing(b);
  });
  add("from-both", [&](auto& b) {
    b.text("", kIdBody, "From");
    sender(b);
    representing(b);
  });
  return out;
}

// An embedded message holding a GUID of 3 bytes, and a recipient of it
// whose entry claims 100 bytes for a name its stream holds in 2.
Bytes embeddedDamage() {
  using namespace kivmsg;
  const std::string inner = kivtest::embedded(kivtest::attachment(0));
  kivtest::MsgBuilder b;
  b.text("", kIdSubject, "Outer")
      .inlineValue(kivtest::attachment(0), kIdAttachMethod, kTypeInteger32,
                   le(5, 4))
      .text(inner, kIdSubject, "Inner")
      .streamValue(inner, 0x6902, kTypeGuid, {1, 2, 3})
      .stream(inner + kivtest::recipient(0), "__substg1.0_3001001F", {'A', 0})
      .entry(inner + kivtest::recipient(0), 0x3001001F, 100);
  return b.build();
}

// Sound, with an RTF body of its own holding a metafile no page shows.
Bytes rtfPicture() {
  kivtest::MsgBuilder b;
  b.text("", kivmsg::kIdSubject, "Picture")
      .streamValue(
          "", kivmsg::kIdRtfCompressed, kivmsg::kTypeBinary,
          kivtest::compressedRtf("{\\rtf1\\ansi see {\\pict\\emfblip 0102}}"));
  return b.build();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: python_fixtures DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  bool ok = writeFile(dir + "/typed.msg", typedMessage());
  ok = writeFile(dir + "/large.msg", largeAttachment()) && ok;
  ok = writeFile(dir + "/embedded-damage.msg", embeddedDamage()) && ok;
  ok = writeFile(dir + "/rtf-picture.msg", rtfPicture()) && ok;
  for (const auto& [name, image] : readerCases()) {
    ok = writeFile(dir + "/" + name + ".msg", image) && ok;
  }
  std::ofstream manifest(dir + "/damage.tsv", std::ios::trunc);
  int n = 0;
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    const std::string name = "damage-" + std::to_string(n++) + ".msg";
    ok = writeFile(dir + "/" + name, c.image) && ok;
    manifest << name << '\t' << c.result << '\t' << c.group << ": " << c.name
             << '\n';
  }
  manifest.close();
  if (!ok || !manifest) {
    std::cerr << "python_fixtures: cannot write into " << dir << "\n";
    return 1;
  }
  return 0;
}
