// A message's texts decoded by the type of the stream they came from, the
// code page the file records, and the To and Cc lists built from decoded
// names.

#include "cli/message.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "cli/filenames.h"
#include "cli/render.h"
#include "message/rtfcompressed.h"
#include "message/textcodec.h"
#include "testing/cfb_builder.h"
#include "testing/example_message.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"

namespace kivcli {
namespace {

using clitest::wide;
using kivtest::bytes;
using kivtest::CfbBuilder;
using kivtest::prop;
using kivtest::TempFile;

Message load(const CfbBuilder& builder) {
  TempFile file(builder.build());
  return loadMessage(file.path);
}

TEST(LoadMessage, DecodesEachTextByTheTypeOfItsStream) {
  CfbBuilder b;
  // UTF-16 that has no zero byte at all, and 8-bit text whose bytes would
  // pass for UTF-16: only the stream's type tells them apart.
  b.addStream("/" + prop("0037", "001F"), wide("\xE6\x97\xA5\xE6\x9C\xAC"));
  b.addStream("/" + prop("1000", "001E"), bytes(std::string("A\0B\0", 4)));
  b.addStream("/" + prop("0C1A", "001F"), wide("Zo\xC3\xAB \xF0\x9F\x98\x80"));
  b.addStream("/" + prop("0C1F", "001E"), bytes("zoe@example.com"));
  const Message m = load(b);
  ASSERT_TRUE(m.opened());
  EXPECT_EQ("\xE6\x97\xA5\xE6\x9C\xAC", m.subject);
  EXPECT_EQ(std::string("A\0B", 3), m.textBody);  // final zero dropped
  EXPECT_EQ("Zo\xC3\xAB \xF0\x9F\x98\x80", m.sender.name);
  EXPECT_EQ("zoe@example.com", m.sender.address);
  EXPECT_EQ("\"Zo\xC3\xAB \xF0\x9F\x98\x80\" <zoe@example.com>",
            formatAddress(m.sender));
}

TEST(LoadMessage, ReadsEightBitTextsInTheRecordedCodePage) {
  struct Case {
    std::uint32_t codePage;  // 0: no properties stream
    std::string stored;
    std::string expected;
  };
  const Case cases[] = {
      {932, "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {1251, "\xCF\xF0\xE8\xE2\xE5\xF2",
       "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {0, "caf\xE9\x80", "caf\xC3\xA9\xE2\x82\xAC"},  // Windows-1252
      {65001, "caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codePage);
    CfbBuilder b;
    b.addStream("/" + prop("0037", "001E"), bytes(c.stored + '\0'));
    if (c.codePage != 0) {
      b.addStream("/__properties_version1.0",
                  clitest::propertiesWithCodePage(c.codePage));
    }
    const Message m = load(b);
    EXPECT_EQ(c.expected, m.subject);
    EXPECT_EQ(c.codePage != 0, m.codePageRecorded);
    EXPECT_EQ(c.codePage != 0 ? c.codePage : kivmsg::kDefaultCodePage,
              m.codePage);
  }
}

TEST(LoadMessage, BuildsToAndCcFromDecodedNames) {
  CfbBuilder b;
  b.addStream("/" + prop("0E04", "001F"), wide("Ann; Bj\xC3\xB6rn; Eve"));
  b.addStream("/" + prop("0E03", "001E"), bytes(std::string("Cleo\0", 5)));
  const struct {
    const char* storage;
    std::string name;
    const char* address;
  } recipients[] = {
      {"/__recip_version1.0_#00000000", "Ann", "ann@example.com"},
      {"/__recip_version1.0_#00000001", "Bj\xC3\xB6rn", "bjorn@example.com"},
      {"/__recip_version1.0_#00000002", "Cleo", "cleo@example.com"},
      {"/__recip_version1.0_#00000003", "Dan", "dan@example.com"},  // Bcc
  };
  for (const auto& r : recipients) {
    b.addStream(std::string(r.storage) + "/" + prop("3001", "001F"),
                wide(r.name));
    b.addStream(std::string(r.storage) + "/" + prop("3003", "001F"),
                wide(r.address));
  }
  // An 8-bit name stored with its terminator: the module's byte-wise
  // search would not find "Eve\0" in the list; the decoded name is found.
  b.addStream("/__recip_version1.0_#00000004/" + prop("3001", "001E"),
              bytes(std::string("Eve\0", 4)));
  b.addStream("/__recip_version1.0_#00000004/" + prop("3003", "001E"),
              bytes(std::string("eve@example.com\0", 16)));
  const Message m = load(b);
  ASSERT_EQ(5u, m.recipients.size());
  EXPECT_EQ("Ann; Bj\xC3\xB6rn; Eve", m.displayTo);
  EXPECT_EQ("Cleo", m.displayCc);
  const std::string to = formatAddressList(m.to);
  EXPECT_NE(std::string::npos, to.find("\"Ann\" <ann@example.com>")) << to;
  EXPECT_NE(std::string::npos, to.find("\"Bj\xC3\xB6rn\" <bjorn@example.com>"))
      << to;
  EXPECT_NE(std::string::npos, to.find("\"Eve\" <eve@example.com>")) << to;
  EXPECT_EQ(3u, m.to.size());
  EXPECT_EQ("\"Cleo\" <cleo@example.com>", formatAddressList(m.cc));
}

TEST(ChooseByDisplayList, KeepsTheModulesRules) {
  const std::vector<Address> all = {{"Anna", "a1", ""},
                                    {"Ann", "a2", ""},
                                    {"", "nobody", ""},
                                    {"Anna", "a3", ""},
                                    {"Bob <b>", "", ""}};
  // Ann occurs in the text built so far ("Anna"), a nameless recipient is
  // never chosen, a second Anna neither.
  const std::vector<Address> chosen =
      chooseByDisplayList("Anna; Ann; Bob <b>", all);
  ASSERT_EQ(2u, chosen.size());
  EXPECT_EQ("a1", chosen[0].address);
  EXPECT_EQ("Bob <b>", chosen[1].name);
  EXPECT_EQ("\"Anna\" <a1>", formatAddressList(chosen));  // no empty entry
  EXPECT_TRUE(chooseByDisplayList("", all).empty());
}

TEST(LoadMessage, DecodesAttachmentNamesAndKeepsTheirBytes) {
  CfbBuilder b;
  const std::string a = "/__attach_version1.0_#00000000/";
  b.addStream(a + prop("3704", "001F"), wide("r\xC3\xA9sum\xC3\xA9.pdf"));
  b.addStream(a + prop("370E", "001E"),
              bytes(std::string("application/pdf\0", 16)));
  b.addStream(a + prop("3701", "0102"), bytes("%PDF-1.4"));
  const Message m = load(b);
  ASSERT_EQ(1u, m.attachments.size());
  EXPECT_EQ("r\xC3\xA9sum\xC3\xA9.pdf", m.attachments[0].fileName);
  EXPECT_EQ("application/pdf", m.attachments[0].mimeTag);
  EXPECT_EQ(bytes("%PDF-1.4"), m.attachments[0].data);
}

TEST(LoadMessage, ReportsWhyAFileDidNotOpen) {
  TempFile missing;
  Message m = loadMessage(missing.path);
  EXPECT_EQ(SSFUNCTIONS::Storage::CannotOpen, m.openResult);
  EXPECT_NE(std::string::npos, m.error.find("No such file")) << m.error;

  clitest::TempDir folder;
  m = loadMessage(folder.path);
  EXPECT_EQ(SSFUNCTIONS::Storage::CannotOpen, m.openResult);
  EXPECT_NE(std::string::npos, m.error.find("is a directory")) << m.error;

  TempFile text(bytes(std::string(1024, 'x')));
  m = loadMessage(text.path);
  EXPECT_EQ(SSFUNCTIONS::Storage::BadSignature, m.openResult);
  EXPECT_NE(std::string::npos, m.error.find("BadSignature"));

  auto image = CfbBuilder().addStream("/s", bytes("x")).build();
  kivtest::patchU32(image, 56, 8192);  // a small-stream threshold not 4096
  TempFile badHeader(image);
  m = loadMessage(badHeader.path);
  EXPECT_EQ(SSFUNCTIONS::Storage::BadHeader, m.openResult);
  EXPECT_STREQ("BadHeader", resultName(m.openResult));
}

TEST(RecordedCodePage, ReadsProperty3FDEAmongOthers) {
  kivtest::Bytes properties(32, 0);
  kivtest::patchU32(properties, 32, 0x0E070003);  // another integer first
  kivtest::patchU32(properties, 40, 77);
  kivtest::patchU32(properties, 48, 0x3FDE0003);
  kivtest::patchU32(properties, 56, 1250);
  kivtest::patchU32(properties, 60, 0);
  struct Case {
    const char* what;
    kivtest::Bytes stream;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"second entry", properties, 1250},
      {"cut inside the entry",
       kivtest::Bytes(properties.begin(), properties.begin() + 55), 0},
      {"header only", kivtest::Bytes(32, 0), 0},
      {"empty", kivtest::Bytes(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(
        CfbBuilder().addStream("/__properties_version1.0", c.stream).build());
    SSFUNCTIONS::Storage storage(file.path);
    ASSERT_TRUE(storage.open());
    EXPECT_EQ(c.expected, recordedCodePage(storage));
  }
}

}  // namespace
}  // namespace kivcli

namespace kivcli {
namespace {

// Everything the commands do with a message, so that damage anywhere in
// the file reaches every decoder.
void renderAll(const std::string& path) {
  const Message m = loadMessage(path);
  Style plain;
  EXPECT_TRUE(kivmsg::isValidUtf8(showText(m, plain)));
  EXPECT_FALSE(jsonLine(messageJson(m, JsonOptions{true})).empty());
  if (!m.rtfCompressed.empty()) {
    (void)kivmsg::decompressRtf(m.rtfCompressed);
  }
  for (const Attachment& a : m.attachments) {
    EXPECT_FALSE(safeFileName(a.fileName, 1, a.mimeTag).empty());
  }
}

TEST(LoadMessage, SurvivesTheExampleCutAtEveryLength) {
  const kivtest::Bytes sound = kivtest::exampleMessage();
  for (std::size_t length = 0; length < sound.size(); length += 61) {
    SCOPED_TRACE(length);
    TempFile file(kivtest::Bytes(sound.begin(), sound.begin() + length));
    renderAll(file.path);
  }
}

TEST(LoadMessage, SurvivesRandomDamage) {
  const kivtest::Bytes sound = kivtest::exampleMessage();
  std::mt19937 random(12345);
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    kivtest::Bytes damaged = sound;
    for (int k = 0; k < 8; ++k) {
      damaged[random() % damaged.size()] = static_cast<unsigned char>(random());
    }
    TempFile file(damaged);
    renderAll(file.path);
  }
}

}  // namespace
}  // namespace kivcli
