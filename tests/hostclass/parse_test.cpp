// ParseMSGFile and the attachment methods, driven through the stand-in
// host on files built byte by byte.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testhost/platform.h"
#include "testing/cfb_builder.h"
#include "testing/temp_file.h"
#include "tests/hostclass/module_test.h"

namespace kivtest {
namespace {

const char* const kContentProperties[9] = {
    "mTextBody", "mHTMLBody", "mRTFBody", "mSubject", "mSMTPHeaders",
    "mFrom",     "mTo",       "mCC",      "mUUID"};

std::string text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}
std::string zeros(std::size_t n) {
  return std::string(n, '\0');
}

const std::string kTextBody("Body\0text", 9);
const Bytes kHtml = bytes("<p>x</p>");
const Bytes kRtf = {0x51, 0x00, 0x00, 0x00, 0xFF, 0x01};
const Bytes kData = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

// A message with every published property, two recipients and three
// attachments: one complete, one with data only, one empty. The siblings
// are chained so that the directory order is the order added.
Bytes fullMessage() {
  const std::string a0 = "/__attach_version1.0_#00000000/";
  const std::string a1 = "/__attach_version1.0_#00000001/";
  const std::string a2 = "/__attach_version1.0_#00000002/";
  const std::string r0 = "/__recip_version1.0_#00000000/";
  const std::string r1 = "/__recip_version1.0_#00000001/";
  return CfbBuilder()
      .treeShape(TreeShape::RightChain)
      .addStream("/" + prop("0037", "001F"), utf16le("Hi"))
      .addStream("/" + prop("1000", "001E"), kTextBody)
      .addStream("/" + prop("1013", "0102"), kHtml)
      .addStream("/" + prop("1009", "0102"), kRtf)
      .addStream("/" + prop("007D", "001E"), "Received: here")
      .addStream("/" + prop("1035", "001E"), "<id@example>")
      .addStream("/" + prop("0C1A", "001E"), "Alice")
      .addStream("/" + prop("0C1F", "001E"), "a@example")
      .addStream("/" + prop("0E04", "001E"), "Bob")
      .addStream("/" + prop("0E03", "001E"), "Carol")
      .addStream(r0 + prop("3001", "001E"), "Bob")
      .addStream(r0 + prop("3003", "001E"), "b@example")
      .addStream(r1 + prop("3001", "001E"), "Carol")
      .addStream(r1 + prop("3003", "001E"), "c@example")
      .addStream(a0 + prop("3704", "001F"), utf16le("a.txt"))
      .addStream(a0 + prop("370E", "001E"), "text/plain")
      .addStream(a0 + prop("3701", "0102"), kData)
      .addStream(a1 + prop("3701", "0102"), Bytes{0xAB})
      .addStorage(a2)
      .build();
}

// A sound compound file without one recognised stream.
Bytes bareMessage() {
  return CfbBuilder().addStream("/unrelated", "nothing of interest").build();
}

using Parse = ModuleTest;

TEST_F(Parse, FailuresReportTheFileAndChangeNothingElse) {
  TempFile textFile(bytes("This is a plain text file, not a message.\n"));
  Bytes signatureOnly = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  signatureOnly.resize(512, 0);
  TempFile badHeader(signatureOnly);
  TempFile missing;
  struct Case {
    const char* what;
    std::optional<std::string> name;  // nullopt: a nil host string
    std::string status;
  };
  const Case cases[] = {
      {"missing file", missing.path, "Error on file " + missing.path},
      {"not a compound file", textFile.path, "Error on file " + textFile.path},
      {"bad header", badHeader.path, "Error on file " + badHeader.path},
      {"empty name", std::string(), "Error on file "},
      {"nil name", std::nullopt, "Error on file "},
      // The name ends at its first zero byte.
      {"zero inside the name", missing.path + std::string("\0x", 2),
       "Error on file " + missing.path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    REALobject instance = newInstance();
    EXPECT_EQ(0, c.name ? parse(instance, *c.name) : parseNil(instance));
    EXPECT_EQ(c.status, property(instance, "mStatus"));
    for (const char* name : kContentProperties) {
      EXPECT_EQ(std::nullopt, property(instance, name)) << name;
    }
    EXPECT_EQ(0, count(instance));
    EXPECT_EQ(std::nullopt, attachmentName(instance, 0));
  }
}

TEST_F(Parse, PublishesEveryPropertyWithItsZeroBytes) {
  TempFile file(fullMessage());
  REALobject instance = newInstance();
  ASSERT_EQ(1, parse(instance, file.path));
  EXPECT_EQ(kTextBody, property(instance, "mTextBody"));
  EXPECT_EQ(text(kHtml) + zeros(2), property(instance, "mHTMLBody"));
  EXPECT_EQ(text(kRtf) + zeros(2), property(instance, "mRTFBody"));
  EXPECT_EQ(std::string("H\0i\0", 4), property(instance, "mSubject"));
  EXPECT_EQ(std::string("Received: here"), property(instance, "mSMTPHeaders"));
  EXPECT_EQ(std::string("\"Alice\" <a@example>"), property(instance, "mFrom"));
  EXPECT_EQ(std::string("\"Bob\" <b@example>"), property(instance, "mTo"));
  EXPECT_EQ(std::string("\"Carol\" <c@example>"), property(instance, "mCC"));
  EXPECT_EQ(std::string("<id@example>"), property(instance, "mUUID"));
  EXPECT_EQ(std::nullopt, property(instance, "mStatus"));
}

TEST_F(Parse, AttachmentsByPositionWithOneZeroByte) {
  TempFile file(fullMessage());
  REALobject instance = newInstance();
  ASSERT_EQ(1, parse(instance, file.path));
  ASSERT_EQ(3, count(instance));

  EXPECT_EQ(text(utf16le("a.txt")) + zeros(1), attachmentName(instance, 0));
  EXPECT_EQ(std::string("text/plain") + zeros(1),
            attachmentMimeTag(instance, 0));
  Bytes data = kData;
  data.push_back(0);  // the host's fresh blocks are not zero
  EXPECT_EQ(data, attachmentData(instance, 0));

  EXPECT_EQ(zeros(1), attachmentName(instance, 1));
  EXPECT_EQ(zeros(1), attachmentMimeTag(instance, 1));
  EXPECT_EQ((Bytes{0xAB, 0}), attachmentData(instance, 1));

  EXPECT_EQ(zeros(1), attachmentName(instance, 2));
  EXPECT_EQ(Bytes{0}, attachmentData(instance, 2));

  for (std::int32_t number : {3, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(std::nullopt, attachmentName(instance, number));
    EXPECT_EQ(std::nullopt, attachmentMimeTag(instance, number));
    EXPECT_EQ(std::nullopt, attachmentData(instance, number));
  }
  EXPECT_TRUE(host->instanceIntact(instance));
}

TEST_F(Parse, MessageWithoutRecognisedStreams) {
  TempFile file(bareMessage());
  REALobject instance = newInstance();
  ASSERT_EQ(1, parse(instance, file.path));
  for (const char* name : kContentProperties) {
    const std::string field(name);
    const bool body = field == "mHTMLBody" || field == "mRTFBody";
    EXPECT_EQ(body ? zeros(2) : std::string(), property(instance, name))
        << name;
  }
  EXPECT_EQ(std::nullopt, property(instance, "mStatus"));
  EXPECT_EQ(0, count(instance));
  EXPECT_EQ(std::nullopt, attachmentData(instance, 0));
}

// Each parse starts from an empty record: the second file alone shows,
// and parsing one file twice does not double anything.
TEST_F(Parse, ReparseShowsTheNewFileOnly) {
  TempFile full(fullMessage());
  TempFile bare(bareMessage());
  REALobject instance = newInstance();
  ASSERT_EQ(1, parse(instance, full.path));
  ASSERT_EQ(1, parse(instance, full.path));
  EXPECT_EQ(text(kHtml) + zeros(2), property(instance, "mHTMLBody"));
  EXPECT_EQ(text(kRtf) + zeros(2), property(instance, "mRTFBody"));
  EXPECT_EQ(std::string("\"Bob\" <b@example>"), property(instance, "mTo"));
  EXPECT_EQ(3, count(instance));
  EXPECT_EQ(std::nullopt, attachmentName(instance, 3));

  ASSERT_EQ(1, parse(instance, bare.path));
  EXPECT_EQ(zeros(2), property(instance, "mHTMLBody"));
  EXPECT_EQ(std::string(), property(instance, "mSubject"));
  EXPECT_EQ(std::string(), property(instance, "mTo"));
  EXPECT_EQ(0, count(instance));
  EXPECT_EQ(std::nullopt, attachmentName(instance, 0));
}

TEST_F(Parse, FailureKeepsWhatTheLastSuccessPublished) {
  TempFile full(fullMessage());
  TempFile missing;
  REALobject instance = newInstance();
  ASSERT_EQ(1, parse(instance, full.path));
  EXPECT_EQ(0, parse(instance, missing.path));
  EXPECT_EQ("Error on file " + missing.path, property(instance, "mStatus"));
  EXPECT_EQ(std::string("H\0i\0", 4), property(instance, "mSubject"));
  EXPECT_EQ(3, count(instance));
  EXPECT_EQ(text(utf16le("a.txt")) + zeros(1), attachmentName(instance, 0));
}

TEST_F(Parse, SuccessKeepsTheStatusOfAnEarlierFailure) {
  TempFile full(fullMessage());
  TempFile missing;
  REALobject instance = newInstance();
  EXPECT_EQ(0, parse(instance, missing.path));
  ASSERT_EQ(1, parse(instance, full.path));
  EXPECT_EQ("Error on file " + missing.path, property(instance, "mStatus"));
  EXPECT_EQ(0, parse(instance, ""));
  EXPECT_EQ(std::string("Error on file "), property(instance, "mStatus"));
}

// A host that yields no memory block gets nil back, and the module writes
// nowhere.
TEST_F(Parse, AttachmentDataWithoutABlockIsNil) {
  TempFile file(fullMessage());
  REALobject instance = newInstance();
  ASSERT_EQ(1, parse(instance, file.path));
  host->refuseBlocks = true;
  EXPECT_EQ(std::nullopt, attachmentData(instance, 0));
  EXPECT_EQ(0u, host->liveBlocks());
  EXPECT_TRUE(host->instanceIntact(instance));
  host->refuseBlocks = false;
  EXPECT_EQ(Bytes{0}, attachmentData(instance, 2));

  load({{"newMemoryBlock"}});
  instance = newInstance();
  ASSERT_EQ(1, parse(instance, file.path));
  EXPECT_EQ(std::nullopt, attachmentData(instance, 0));
  EXPECT_EQ(zeros(1), attachmentMimeTag(instance, 1));
}

// What kivhost prints for a file: the walk's output is captured, not
// mixed into the report's own standard output.
TEST_F(Parse, ReportCapturesWhatTheWalkWrites) {
  TempFile file(CfbBuilder()
                    .addStream("/__recip_version1.0_#00000000/inner/x", "1")
                    .build());
  REALobject instance = newInstance();
  const nlohmann::ordered_json report =
      kivhost::reportFile(*host, instance, file.path);
  EXPECT_EQ(1, report["result"]);
  EXPECT_EQ("Visiting /__recip_version1.0_#00000000/inner", report["visiting"]);
  EXPECT_EQ(kivhost::baseName(file.path), report["file"]);
  EXPECT_EQ(0, report["count"]);
}

TEST_F(Parse, NothingOutlivesTenThousandInstances) {
  TempFile full(fullMessage());
  TempFile missing;
  for (int cycle = 0; cycle < 10000; ++cycle) {
    REALobject instance = newInstance();
    ASSERT_EQ(1, parse(instance, full.path));
    if (cycle % 10 == 0) {
      ASSERT_EQ(0, parse(instance, missing.path));
      ASSERT_EQ(1, parse(instance, full.path));
    }
    for (std::int32_t i = 0; i < count(instance); ++i) {
      ASSERT_TRUE(attachmentName(instance, i).has_value());
      ASSERT_TRUE(attachmentMimeTag(instance, i).has_value());
      ASSERT_TRUE(attachmentData(instance, i).has_value());
    }
    ASSERT_TRUE(host->instanceIntact(instance));
    deleteInstance(instance);
    ASSERT_EQ(0u, host->liveStrings()) << "cycle " << cycle;
    ASSERT_EQ(0u, host->liveBlocks()) << "cycle " << cycle;
  }
  EXPECT_EQ(0u, host->liveInstances());
  EXPECT_GT(host->stringsMade, 100000u);
}

}  // namespace
}  // namespace kivtest
