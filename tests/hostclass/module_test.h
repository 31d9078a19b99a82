// A test fixture that loads the built module into a stand-in host, with
// helpers that call KIVClass as a host program would and give back plain
// values. After each test it destroys the instances still alive and checks
// the host's audit: no string or block left alive, none released twice,
// none released that the host never made.

#ifndef KIVMSG_TESTS_HOSTCLASS_MODULE_TEST_H_
#define KIVMSG_TESTS_HOSTCLASS_MODULE_TEST_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hostclass/plugin_interface.h"
#include "testhost/host.h"
#include "testhost/report.h"

namespace kivtest {

typedef std::vector<unsigned char> Bytes;

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { load(kivhost::HostOptions()); }

  void TearDown() override {
    if (host == nullptr) {
      return;
    }
    for (REALobject instance : instances) {
      EXPECT_TRUE(host->instanceIntact(instance));
      host->deleteInstance(instance);
    }
    instances.clear();
    EXPECT_EQ(0u, host->liveStrings());
    EXPECT_EQ(0u, host->liveBlocks());
    EXPECT_EQ(0u, host->releasedTwice);
    EXPECT_EQ(0u, host->releasedUnknown);
    EXPECT_EQ(0u, host->unknownBlockAccess);
    host.reset();
  }

  // Replaces the host with one that has `options`.
  void load(const kivhost::HostOptions& options) {
    for (REALobject instance : instances) {
      host->deleteInstance(instance);
    }
    instances.clear();
    host.reset();
    host = std::make_unique<kivhost::Host>(KIVMSG_MODULE_PATH, options);
    ASSERT_TRUE(host->loaded()) << host->error;
    kivClass = host->findClass("KIVClass");
  }

  REALobject newInstance() {
    EXPECT_NE(nullptr, kivClass);
    REALobject instance = host->newInstance(kivClass);
    instances.push_back(instance);
    return instance;
  }

  void deleteInstance(REALobject instance) {
    for (auto it = instances.begin(); it != instances.end(); ++it) {
      if (*it == instance) {
        instances.erase(it);
        break;
      }
    }
    host->deleteInstance(instance);
  }

  // ParseMSGFile with a host string holding `name`, released afterwards.
  std::int32_t parse(REALobject instance, const std::string& name) {
    REALstring argument = host->newString(name);
    const std::int32_t result =
        host->callInteger(instance, kivhost::kParseMSGFile, argument);
    EXPECT_EQ(1u, host->referencesOf(argument)) << "the argument is borrowed";
    host->releaseString(argument);
    return result;
  }

  std::int32_t parseNil(REALobject instance) {
    return host->callInteger(instance, kivhost::kParseMSGFile, nullptr);
  }

  // A property's bytes as the host reads them; nullopt for null.
  std::optional<std::string> property(REALobject instance,
                                      const std::string& name) {
    REALstring value = host->stringProperty(instance, name);
    if (value == nullptr) {
      return std::nullopt;
    }
    return host->bytesOf(value);
  }

  std::int32_t count(REALobject instance) {
    return host->callInteger(instance, kivhost::kGetNumberOfAttachments);
  }

  std::optional<std::string> attachmentName(REALobject instance,
                                            std::int32_t number) {
    return takeString(
        host->callString(instance, kivhost::kGetAttachmentName, number));
  }

  std::optional<std::string> attachmentMimeTag(REALobject instance,
                                               std::int32_t number) {
    return takeString(
        host->callString(instance, kivhost::kGetAttachmentMIMETag, number));
  }

  std::optional<Bytes> attachmentData(REALobject instance,
                                      std::int32_t number) {
    REALmemoryBlock block =
        host->callMemoryBlock(instance, kivhost::kGetAttachmentData, number);
    if (block == nullptr) {
      return std::nullopt;
    }
    Bytes bytes = host->bytesOf(block);
    host->releaseBlock(block);
    return bytes;
  }

  std::optional<std::string> takeString(REALstring string) {
    if (string == nullptr) {
      return std::nullopt;
    }
    EXPECT_EQ(1u, host->referencesOf(string)) << "a result is the host's";
    std::string bytes = host->bytesOf(string);
    host->releaseString(string);
    return bytes;
  }

  std::unique_ptr<kivhost::Host> host;
  const REALclassDefinition* kivClass = nullptr;
  std::vector<REALobject> instances;
};

}  // namespace kivtest

#endif  // KIVMSG_TESTS_HOSTCLASS_MODULE_TEST_H_
