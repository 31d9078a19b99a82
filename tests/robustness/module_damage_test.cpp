// The module through the stand-in host, on every class of damage and on
// every file kept in fuzz/regressions/: ParseMSGFile answers 1 or 0 with its
// status text, every accessor agrees with the count, a second parse of the
// same file on the same instance publishes the same, and once the instance
// is gone the host finds every string and block released exactly once.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "testhost/host.h"
#include "testhost/signatures.h"
#include "testing/damage_cases.h"
#include "testing/read_tree.h"
#include "testing/temp_file.h"

namespace {

using kivtest::Bytes;
using kivtest::TempFile;

struct Published {
  std::int32_t result = 0;
  std::int32_t count = 0;
  std::vector<std::string> properties;
  std::vector<std::string> attachments;
};

Published parseOnce(kivhost::Host& host, REALobject instance,
                    const std::string& path) {
  Published p;
  REALstring name = host.newString(path);
  p.result = host.callInteger(instance, kivhost::kParseMSGFile, name);
  host.releaseString(name);
  for (const std::string& property : kivhost::kStringProperties) {
    REALstring s = host.stringProperty(instance, property);
    p.properties.push_back(s == nullptr ? "<nil>" : host.bytesOf(s));
  }
  p.count = host.callInteger(instance, kivhost::kGetNumberOfAttachments);
  for (std::int32_t i = -1; i <= p.count; ++i) {
    REALstring n = host.callString(instance, kivhost::kGetAttachmentName, i);
    REALstring m = host.callString(instance, kivhost::kGetAttachmentMIMETag, i);
    REALmemoryBlock d =
        host.callMemoryBlock(instance, kivhost::kGetAttachmentData, i);
    const bool inList = i >= 0 && i < p.count;
    EXPECT_EQ(inList, n != nullptr) << "name " << i;
    EXPECT_EQ(inList, m != nullptr) << "MIME tag " << i;
    EXPECT_EQ(inList, d != nullptr) << "data " << i;
    if (n != nullptr) {
      p.attachments.push_back(host.bytesOf(n));
    }
    if (m != nullptr) {
      p.attachments.push_back(host.bytesOf(m));
    }
    if (d != nullptr) {
      const std::vector<unsigned char> bytes = host.bytesOf(d);
      p.attachments.push_back(std::string(bytes.begin(), bytes.end()));
      host.releaseBlock(d);
    }
    host.releaseString(n);
    host.releaseString(m);
  }
  return p;
}

void parseThroughTheModule(const Bytes& image, int expectedResult) {
  TempFile file(image);
  kivhost::Host host(KIVMSG_MODULE_PATH);
  ASSERT_TRUE(host.loaded()) << host.error;
  REALobject instance = host.newInstance(host.findClass("KIVClass"));
  const Published first = parseOnce(host, instance, file.path);
  if (expectedResult == SSFUNCTIONS::Storage::Success) {
    EXPECT_EQ(1, first.result);
    EXPECT_EQ("<nil>", first.properties[9]);
    EXPECT_LE(2u, first.properties[1].size());
    EXPECT_LE(2u, first.properties[2].size());
  } else {
    EXPECT_EQ(0, first.result);
    EXPECT_EQ("Error on file " + file.path, first.properties[9]);
    EXPECT_EQ(0, first.count);
  }
  const Published second = parseOnce(host, instance, file.path);
  EXPECT_EQ(first.result, second.result);
  EXPECT_EQ(first.count, second.count);
  EXPECT_EQ(first.properties, second.properties);
  EXPECT_EQ(first.attachments, second.attachments);
  EXPECT_TRUE(host.instanceIntact(instance));
  host.deleteInstance(instance);
  EXPECT_EQ(0u, host.liveStrings());
  EXPECT_EQ(0u, host.liveBlocks());
  EXPECT_EQ(0u, host.releasedTwice);
  EXPECT_EQ(0u, host.releasedUnknown);
  EXPECT_EQ(0u, host.unknownBlockAccess);
}

TEST(ModuleDamage, EveryCaseParsesAndReleasesEverything) {
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    SCOPED_TRACE(c.group + ": " + c.name);
    parseThroughTheModule(c.image, c.result);
  }
}

// What the fuzzers found, kept: each file through the reader, the walk and
// the module.
TEST(RegressionFiles, EachOpensReadsAndParses) {
  std::error_code ec;
  for (const auto& e :
       std::filesystem::directory_iterator(KIVMSG_REGRESSIONS_DIR, ec)) {
    if (!e.is_regular_file()) {
      continue;
    }
    SCOPED_TRACE(e.path().filename().string());
    std::ifstream in(e.path(), std::ios::binary);
    const Bytes image{std::istreambuf_iterator<char>(in),
                      std::istreambuf_iterator<char>()};
    TempFile file(image);
    SSFUNCTIONS::Storage storage(file.path);
    const bool opened = storage.open();
    const kivrobust::TreeSummary summary = kivrobust::readTree(
        storage, kivrobust::defaultBudget(image.size()), &image);
    EXPECT_TRUE(summary.violations.empty())
        << (summary.violations.empty() ? "" : summary.violations.front());
    parseThroughTheModule(
        image, opened ? SSFUNCTIONS::Storage::Success : storage.result());
  }
  EXPECT_FALSE(ec) << ec.message();
}

}  // namespace
