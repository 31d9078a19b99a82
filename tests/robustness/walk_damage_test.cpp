// The storage walk and the address step on every class of damage: each walk
// ends, stores no more stream bytes than the file holds, and keeps what the
// damage leaves of the message.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "extraction/kivdata.h"
#include "extraction/kivfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/damage_cases.h"
#include "testing/temp_file.h"

namespace {

using kivrobust::DamageCase;
using kivtest::Bytes;
using kivtest::TempFile;
using SSFUNCTIONS::Storage;

const std::vector<DamageCase>& cases() {
  static const std::vector<DamageCase> all = kivrobust::damageCases(1);
  return all;
}

const DamageCase& findCase(const std::string& name) {
  for (const DamageCase& c : cases()) {
    if (c.name == name) {
      return c;
    }
  }
  ADD_FAILURE() << "no damage case " << name;
  return cases().front();
}

std::uint64_t storedBytes(const KIVData& r) {
  std::uint64_t n = r.smtpHeaders.size() + r.subject.size() +
                    r.textBody.size() + r.htmlBody.size() + r.rtfBody.size() +
                    r.sender.address.size() + r.sender.addressType.size() +
                    r.sender.name.size() + r.displayTo.size() +
                    r.displayCc.size() + r.uuid.size();
  for (const KIVAddressData& a : r.recipients) {
    n += a.address.size() + a.addressType.size() + a.name.size();
  }
  for (const KIVAttachmentData& a : r.attachments) {
    n += a.fileName.size() + a.mimeTag.size() + a.data.size();
  }
  return n;
}

// One parse's walk and address step, with the "Visiting " texts kept.
struct Parsed {
  bool opened = false;
  KIVData record;
  std::string visiting;
};

Parsed parse(const Bytes& image) {
  Parsed p;
  TempFile file(image);
  Storage storage(file.path);
  p.opened = storage.open();
  if (!p.opened) {
    return p;
  }
  std::ostringstream out;
  std::ostream* previous = visitOutput();
  setVisitOutput(&out);
  visit(0, &storage, "/", p.record);
  translateaddresses(p.record);
  setVisitOutput(previous);
  p.visiting = out.str();
  return p;
}

std::string utf16(const std::string& ascii) {
  const Bytes b = kivtest::utf16le(ascii);
  return std::string(b.begin(), b.end());
}

TEST(WalkDamage, EveryCaseEndsAndStoresNoMoreThanTheFileHolds) {
  for (const DamageCase& c : cases()) {
    SCOPED_TRACE(c.group + ": " + c.name);
    const Parsed p = parse(c.image);
    EXPECT_EQ(c.result == Storage::Success, p.opened);
    EXPECT_LE(storedBytes(p.record), c.image.size());
    EXPECT_TRUE(p.record.parseError.empty() ||
                p.record.parseError == "ss->fail() == true");
    // Each "Visiting " text names one storage walked, once.
    EXPECT_LE(p.visiting.size(), 64 * c.image.size());
  }
}

TEST(WalkDamage, SharedAndLoopingStoragesAreWalkedOnce) {
  {
    const Parsed p =
        parse(findCase("recipient storages share one child tree").image);
    // One record per recipient storage; the one stream they share is
    // stored once, in the first of them.
    ASSERT_EQ(64u, p.record.recipients.size());
    EXPECT_EQ(utf16("Ann"), p.record.recipients.front().name);
    for (std::size_t i = 1; i < p.record.recipients.size(); ++i) {
      EXPECT_TRUE(p.record.recipients[i].name.empty());
    }
  }
  {
    // Every copy would deliver the shared chain; the parse stops storing
    // when the bytes stored reach the file's size.
    const DamageCase& c = findCase("streams share one long chain");
    const Parsed p = parse(c.image);
    EXPECT_EQ(c.image.size(), p.record.htmlBody.size());
  }
  {
    // The root lists only itself: nothing to walk.
    const Parsed p = parse(findCase("the root is its own child").image);
    EXPECT_EQ(0u, storedBytes(p.record));
    EXPECT_TRUE(p.record.recipients.empty());
  }
  for (const char* name :
       {"a storage's child tree is its parent's", "a storage is its own child",
        "a storage's child is the root"}) {
    SCOPED_TRACE(name);
    const Parsed p = parse(findCase(name).image);
    // The subject sits in the root's child tree and is stored once.
    EXPECT_TRUE(p.record.subject == utf16("Subject") ||
                p.record.subject == std::string("Subject8\0", 9));
    EXPECT_LE(p.record.recipients.size(), 2u);
  }
}

TEST(WalkDamage, DeepNestingStopsAtALimitNoMessageReaches) {
  const Parsed deep = parse(findCase("storages nested 500 deep").image);
  // The subject at the bottom lies below the limit.
  EXPECT_TRUE(deep.record.subject.empty());

  const Parsed recip =
      parse(findCase("recipient storages nested 500 deep").image);
  EXPECT_GE(recip.record.recipients.size(), 100u);
  EXPECT_LT(recip.record.recipients.size(), 500u);
  EXPECT_EQ(0u, recip.visiting.find("Visiting /__recip_version1.0_#00000000/"));
}

TEST(WalkDamage, NamesThePathsCannotReachAreHandledAsTheirLookupsSay) {
  {
    const Parsed p = parse(findCase("1-character names").image);
    // A storage named b cannot be found by its path: not walked.
    EXPECT_EQ("root", p.record.subject);
  }
  {
    const Bytes& image = findCase("duplicate names").image;
    const Parsed p = parse(image);
    // Both names reach the entry listed later, which is read once; both
    // recipient names reach one storage, walked once.
    TempFile file(image);
    Storage storage(file.path);
    ASSERT_TRUE(storage.open());
    const auto read = [&](const std::string& path) {
      SSFUNCTIONS::Stream s(&storage, path);
      std::string bytes(s.size(), '\0');
      bytes.resize(
          s.read(reinterpret_cast<unsigned char*>(&bytes[0]), s.size()));
      return bytes;
    };
    EXPECT_EQ(read("/" + kivtest::prop("0037", "001E")), p.record.subject);
    ASSERT_EQ(1u, p.record.recipients.size());
    EXPECT_EQ(
        read("/__recip_version1.0_#00000000/" + kivtest::prop("3001", "001E")),
        p.record.recipients.front().name);
  }
  {
    const Parsed p = parse(findCase("names holding \"/\"").image);
    // __substg1.0_0037001E/x names a subject but its path reaches nothing.
    EXPECT_EQ("ss->fail() == true", p.record.parseError);
    EXPECT_TRUE(p.record.subject.empty());
  }
  {
    const Parsed p = parse(findCase("control characters and high bytes").image);
    EXPECT_TRUE(p.record.textBody.empty());   // its name lost the \x05
    EXPECT_EQ("from", p.record.sender.name);  // the prefix is never read
    EXPECT_TRUE(p.record.displayTo.empty());  // named "\x01": now ""
    EXPECT_EQ("id", p.record.uuid);           // high bytes dropped
  }
  {
    const Parsed p =
        parse(findCase("empty, unterminated and overlong names").image);
    EXPECT_TRUE(p.record.subject.empty());    // its name is empty
    EXPECT_TRUE(p.record.textBody.empty());   // name length 0: invalid
    EXPECT_EQ("to", p.record.displayTo);      // name length 200 read as 64
    EXPECT_TRUE(p.record.displayCc.empty());  // renamed to 32 z's
  }
  {
    const Parsed p =
        parse(findCase("storages named like property streams").image);
    EXPECT_EQ("ss->fail() == true", p.record.parseError);
  }
}

TEST(WalkDamage, AddressListsOfHostileNamesStayExact) {
  const Parsed p =
      parse(findCase("a recipient name almost in a long display list").image);
  ASSERT_EQ(1u, p.record.recipients.size());
  // The name misses by its last byte.
  EXPECT_TRUE(p.record.toText.empty());

  const Parsed listed = parse(findCase("64 recipients, all listed").image);
  ASSERT_EQ(64u, listed.record.recipients.size());
  for (const KIVAddressData& r : listed.record.recipients) {
    const std::string entry = "\"" + r.name + "\" <" + r.address + ">";
    EXPECT_NE(std::string::npos, listed.record.toText.find(entry)) << entry;
  }
  EXPECT_EQ(64 * 43 + 63 * 2u, listed.record.toText.size());
  EXPECT_EQ(listed.record.toText, listed.record.ccText);
}

}  // namespace
