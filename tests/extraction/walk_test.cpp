// What the walk stores from small messages built for each rule: which
// stream goes to which field in each kind of storage, what wins when two
// streams carry one property, what a failing stream costs, and how an
// attachment gets its name.

#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "extraction/kivfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/temp_file.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::prop;

const std::string kRecip = "/__recip_version1.0_#00000000";
const std::string kAttach = "/__attach_version1.0_#00000000";

std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Children in the order added, so "later in the child list" is "added
// later".
CfbBuilder inOrder() {
  CfbBuilder b;
  b.childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  return b;
}

struct Walked {
  KIVData record;
  std::string visiting;
};

Walked walk(const CfbBuilder& b) {
  kivtest::TempFile file(b.build());
  SSFUNCTIONS::Storage storage(file.path);
  Walked w;
  EXPECT_TRUE(storage.open());
  std::ostringstream out;
  setVisitOutput(&out);
  visit(0, &storage, "/", w.record);
  setVisitOutput(&std::cout);
  w.visiting = out.str();
  return w;
}

TEST(Visit, StoresEachRowOfTheMessageLevelAsItsTypeSays) {
  CfbBuilder b = inOrder();
  b.addStream("/" + prop("0037", "001F"), kivtest::utf16le("Hi"))
      .addStream("/" + prop("007D", "001E"), "Received: x")
      .addStream("/" + prop("1000", "001E"), std::string("body\0", 5))
      .addStream("/" + prop("1013", "001F"), "<p")
      .addStream("/" + prop("1013", "0102"), ">")
      .addStream("/" + prop("1009", "0102"), "rtf")
      .addStream("/" + prop("1009", "001E"), "text-typed rtf")
      .addStream("/" + prop("0C1A", "001E"), "Ann")
      .addStream("/" + prop("0C1E", "001E"), "SMTP")
      .addStream("/" + prop("0C1F", "001E"), "ann@example.com")
      .addStream("/" + prop("0E04", "001E"), "Bob")
      .addStream("/" + prop("0E03", "001E"), "Cy")
      .addStream("/" + prop("0E02", "001E"), "Dee")
      .addStream("/" + prop("1035", "001E"), "<id@x>")
      .addStream("/" + prop("3001", "001E"), "recipient name at the root");
  const KIVData r = walk(b).record;
  EXPECT_EQ(std::string("H\0i\0", 4), r.subject);
  EXPECT_EQ("Received: x", r.smtpHeaders);
  EXPECT_EQ(std::string("body\0", 5), r.textBody);
  EXPECT_EQ("<p>", str(r.htmlBody));
  EXPECT_EQ("rtf", str(r.rtfBody));
  EXPECT_EQ("Ann", r.sender.name);
  EXPECT_EQ("SMTP", r.sender.addressType);
  EXPECT_EQ("ann@example.com", r.sender.address);
  EXPECT_EQ("Bob", r.displayTo);
  EXPECT_EQ("Cy", r.displayCc);
  EXPECT_EQ("<id@x>", r.uuid);
  EXPECT_TRUE(r.recipients.empty());
  EXPECT_TRUE(r.attachments.empty());
  EXPECT_EQ("", r.parseError);
}

TEST(Visit, TheLaterOfTwoStreamsOfOnePropertyWins) {
  CfbBuilder b = inOrder();
  b.addStream("/" + prop("0037", "001E"), "first")
      .addStream("/" + prop("0037", "001F"), kivtest::utf16le("2"))
      .addStream("/" + prop("1000", "001E"), "old")
      .addStream("/" + prop("1000", "001F"), "");
  const KIVData r = walk(b).record;
  EXPECT_EQ(std::string("2\0", 2), r.subject);
  EXPECT_EQ("", r.textBody);  // an empty stream replaces too
}

TEST(Visit, RecipientsAndAttachmentsTakeTheirOwnRows) {
  CfbBuilder b = inOrder();
  b.addStream(kRecip + "/" + prop("3001", "001E"), "Bob")
      .addStream(kRecip + "/" + prop("3002", "001E"), "SMTP")
      .addStream(kRecip + "/" + prop("3003", "001E"), "bob@example.org")
      .addStream(kRecip + "/" + prop("0037", "001E"), "not the subject")
      .addStorage("/__recip_version1.0_#00000001")
      .addStream(kAttach + "/" + prop("370E", "001E"), "text/plain")
      .addStream(kAttach + "/" + prop("3701", "0102"), "data")
      .addStream(kAttach + "/" + prop("3701", "0102") + "-x", "more");
  const KIVData r = walk(b).record;
  ASSERT_EQ(2u, r.recipients.size());
  EXPECT_EQ("Bob", r.recipients[0].name);
  EXPECT_EQ("SMTP", r.recipients[0].addressType);
  EXPECT_EQ("bob@example.org", r.recipients[0].address);
  EXPECT_EQ("", r.recipients[1].name);  // an empty storage, an empty record
  EXPECT_EQ("", r.subject);
  ASSERT_EQ(1u, r.attachments.size());
  EXPECT_EQ("text/plain", r.attachments[0].mimeTag);
  EXPECT_EQ("datamore", str(r.attachments[0].data));
}

TEST(Visit, OnlyStoragesBelowARecipientAreAnnounced) {
  CfbBuilder b = inOrder();
  b.addStream(kRecip + "/inner/" + prop("3001", "001E"), "Inner")
      .addStream(kAttach + "/inner/" + prop("3001", "001E"), "x")
      .addStream("/other/" + prop("0037", "001E"), "from a sub-storage");
  const Walked w = walk(b);
  EXPECT_EQ("Visiting " + kRecip + "/inner", w.visiting);
  ASSERT_EQ(2u, w.record.recipients.size());
  EXPECT_EQ("Inner", w.record.recipients[0].name);  // the inner one first
  EXPECT_EQ("from a sub-storage", w.record.subject);
  // Inside an attachment only attachment storages make records.
  EXPECT_EQ(1u, w.record.attachments.size());
}

TEST(Visit, AFailingStreamEndsItsStorageAndDropsItsRecord) {
  CfbBuilder b = inOrder();
  b.addStream(kRecip + "/" + prop("3001", "001E"), "lost")
      .addStorage(kRecip + "/" + prop("3003", "001E"))
      .addStream("/__recip_version1.0_#00000001/" + prop("3001", "001E"),
                 "kept")
      .addStorage("/" + prop("0037", "001F"))
      .addStream("/" + prop("1000", "001E"), "after the failure");
  const KIVData r = walk(b).record;
  EXPECT_EQ("ss->fail() == true", r.parseError);
  ASSERT_EQ(1u, r.recipients.size());
  EXPECT_EQ("kept", r.recipients[0].name);
  EXPECT_EQ("", r.textBody);
}

// One attachment storage's name streams, in child order.
struct NameCase {
  const char* what;
  std::vector<std::pair<std::string, Bytes>> streams;
  std::vector<std::string> storages;  // children that are storages
  Bytes expected;
};

TEST(Visit, AnAttachmentIsNamedByItsLongFileName) {
  const std::string long8 = prop("3707", "001E");
  const std::string long16 = prop("3707", "001F");
  const std::string short8 = prop("3704", "001E");
  const std::string short16 = prop("3704", "001F");
  const Bytes longName = kivtest::bytes("tinkerbell.jpg");
  const Bytes shortName = kivtest::bytes("TINKER~1.JPG");
  const std::vector<NameCase> cases = {
      {"long only", {{long8, longName}}, {}, longName},
      {"short only", {{short8, shortName}}, {}, shortName},
      {"short, then long",
       {{short8, shortName}, {long8, longName}},
       {},
       longName},
      {"long, then short",
       {{long8, longName}, {short8, shortName}},
       {},
       longName},
      {"two long names: the later wins",
       {{long8, kivtest::bytes("first.jpg")}, {long16, longName}},
       {},
       longName},
      {"UTF-16LE names, stored as they are",
       {{long16, kivtest::utf16le("a.txt")}, {short16, kivtest::utf16le("A")}},
       {},
       kivtest::utf16le("a.txt")},
      {"an empty long name still wins",
       {{short8, shortName}, {long8, {}}},
       {},
       {}},
      {"a long name that is a storage is passed over",
       {{short8, shortName}},
       {long8},
       shortName},
      {"a binary-typed long name is no name",
       {{prop("3707", "0102"), longName}, {short8, shortName}},
       {},
       shortName},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    CfbBuilder b = inOrder();
    for (const auto& s : c.streams) {
      b.addStream(kAttach + "/" + s.first, s.second);
    }
    for (const std::string& s : c.storages) {
      b.addStorage(kAttach + "/" + s);
    }
    const KIVData r = walk(b).record;
    ASSERT_EQ(1u, r.attachments.size());
    EXPECT_EQ(str(c.expected), r.attachments[0].fileName);
    EXPECT_EQ("", r.parseError);
  }
}

TEST(Visit, TheLongFileNameCountsOnlyInAttachmentStorages) {
  CfbBuilder b = inOrder();
  const std::string embedded = kAttach + "/" + prop("3701", "000D");
  b.addStream("/" + prop("3707", "001E"), "root")
      .addStream(kRecip + "/" + prop("3707", "001E"), "recipient")
      .addStream(kAttach + "/" + prop("3704", "001E"), "OUTER~1.MSG")
      .addStream(embedded + "/" + prop("3707", "001E"), "content storage")
      .addStream(
          embedded + "/__attach_version1.0_#00000000/" + prop("3707", "001E"),
          "inner.pdf");
  const KIVData r = walk(b).record;
  ASSERT_EQ(1u, r.recipients.size());
  EXPECT_EQ("", r.recipients[0].name);
  ASSERT_EQ(2u, r.attachments.size());
  EXPECT_EQ("inner.pdf", r.attachments[0].fileName);
  EXPECT_EQ("OUTER~1.MSG", r.attachments[1].fileName);
}

}  // namespace
