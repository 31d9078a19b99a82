// What the module registers when the host loads it, and what it does when
// the host lacks an operation.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/hostclass/module_test.h"

namespace kivtest {
namespace {

const char* const kPropertyNames[10] = {
    "mTextBody", "mHTMLBody", "mRTFBody", "mSubject", "mSMTPHeaders",
    "mFrom",     "mTo",       "mCC",      "mUUID",    "mStatus"};

struct MethodRow {
  const char* declaration;
  std::uint32_t flags;
};
const MethodRow kMethods[6] = {
    {"CurrentArchitecture() as Integer", 0},
    {"ParseMSGFile( fileName as String ) as Integer", 4},
    {"GetNumberOfAttachments( ) as Integer", 4},
    {"GetAttachmentName( number as Integer ) as String", 4},
    {"GetAttachmentData( number as Integer ) as MemoryBlock", 4},
    {"GetAttachmentMIMETag( number as Integer ) as String", 4},
};

using Registration = ModuleTest;

TEST_F(Registration, AnnouncesVersionThenMethodsThenClass) {
  std::vector<std::string> expected = {"version 9"};
  for (const MethodRow& m : kMethods) {
    expected.push_back(std::string("method ") + m.declaration);
  }
  expected.push_back("class KIVClass");
  EXPECT_EQ(expected, host->events);
  ASSERT_FALSE(host->resolvedNames.empty());
  EXPECT_EQ("RegisterPluginVersion", host->resolvedNames.front());
}

TEST_F(Registration, ClassDefinition) {
  ASSERT_NE(nullptr, kivClass);
  ASSERT_EQ(1u, host->classes.size());
  EXPECT_EQ(9u, kivClass->version);
  EXPECT_EQ(nullptr, kivClass->superName);
  EXPECT_NE(nullptr, kivClass->constructor);
  EXPECT_NE(nullptr, kivClass->destructor);
  // Console-safe before the class went to the host, not after.
  EXPECT_EQ(std::uint32_t(kClassConsoleSafe),
            host->classes[0].flagsAtRegistration);
  EXPECT_EQ(kivhost::Host::ClassDataOffset, kivClass->classDataOffset);
  EXPECT_EQ(0u, kivClass->reserved1);
  EXPECT_EQ(0u, kivClass->reserved2);

  ASSERT_EQ(1u, kivClass->constantCount);
  EXPECT_STREQ("kVersion as Double = 1.00", kivClass->constants[0].declaration);
  EXPECT_EQ(nullptr, kivClass->constants[0].reserved1);
  EXPECT_EQ(0u, kivClass->constants[0].reserved2);
}

TEST_F(Registration, SixMethodsInOrderBothInTheClassAndOneByOne) {
  ASSERT_NE(nullptr, kivClass);
  ASSERT_EQ(6u, kivClass->methodCount);
  ASSERT_EQ(6u, host->registeredMethods.size());
  for (std::uint32_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(kMethods[i].declaration);
    const REALmethodDefinition& m = kivClass->methods[i];
    EXPECT_EQ(&m, host->registeredMethods[i]);
    EXPECT_STREQ(kMethods[i].declaration, m.declaration);
    EXPECT_EQ(kMethods[i].flags, m.flags);
    EXPECT_NE(nullptr, m.function);
    EXPECT_EQ(nullptr, m.setterFunction);
    kivhost::Declaration parsed;
    EXPECT_TRUE(kivhost::parseDeclaration(m.declaration, &parsed));
  }
}

TEST_F(Registration, TenStringPropertiesReadFromDistinctFields) {
  ASSERT_NE(nullptr, kivClass);
  ASSERT_EQ(10u, kivClass->propertyCount);
  std::set<std::uint32_t> params;
  for (std::uint32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(kPropertyNames[i]);
    const REALproperty& p = kivClass->properties[i];
    EXPECT_STREQ(kPropertyNames[i], p.name);
    EXPECT_STREQ("", p.group);
    EXPECT_STREQ("String", p.type);
    EXPECT_EQ(4u, p.flags);
    EXPECT_EQ(~std::uintptr_t(0), reinterpret_cast<std::uintptr_t>(p.getter));
    EXPECT_EQ(nullptr, p.setter);
    EXPECT_EQ(nullptr, p.editor);
    EXPECT_EQ(0u, p.reserved1);
    EXPECT_EQ(0u, p.param % sizeof(REALstring));
    EXPECT_LE(std::uint64_t(p.param) + sizeof(REALstring), kivClass->dataSize);
    params.insert(p.param);
  }
  EXPECT_EQ(10u, params.size());
  // Ten strings, the attachment count and the record pointer.
  EXPECT_GE(kivClass->dataSize, 11 * sizeof(void*) + sizeof(std::int32_t));
}

TEST_F(Registration, CurrentArchitectureIsOne) {
  REALobject instance = newInstance();
  EXPECT_EQ(1, host->callInteger(instance, kivhost::kCurrentArchitecture));
  EXPECT_EQ(0, parse(instance, "/nonexistent/kivmsg/file.msg"));
  EXPECT_EQ(1, host->callInteger(instance, kivhost::kCurrentArchitecture));
}

// A host without some operation: the step that needs it does nothing, and
// the rest still works.
TEST_F(Registration, WithoutVersionOperationStillRegisters) {
  load({{"RegisterPluginVersion"}});
  EXPECT_EQ(-1, host->pluginVersion);
  ASSERT_NE(nullptr, kivClass);
  EXPECT_EQ(6u, host->registeredMethods.size());
}

TEST_F(Registration, WithoutMethodRegistrationTheClassStillWorks) {
  load({{"PluginRegisterMethod"}});
  EXPECT_TRUE(host->registeredMethods.empty());
  ASSERT_NE(nullptr, kivClass);
  REALobject instance = newInstance();
  EXPECT_EQ(0, parse(instance, "/nonexistent/kivmsg/file.msg"));
  EXPECT_EQ(std::string("Error on file /nonexistent/kivmsg/file.msg"),
            property(instance, "mStatus"));
}

TEST_F(Registration, WithoutClassRegistrationNoClass) {
  load({{"PluginRegisterClass"}});
  EXPECT_EQ(nullptr, kivClass);
  EXPECT_EQ(6u, host->registeredMethods.size());
}

TEST_F(Registration, WithoutBuildStringFailuresLeaveStatusNull) {
  load({{"REALBuildString"}});
  REALobject instance = newInstance();
  EXPECT_EQ(0, parse(instance, "/nonexistent/kivmsg/file.msg"));
  EXPECT_EQ(std::nullopt, property(instance, "mStatus"));
}

// The module keeps the operations it found, but only for the resolver that
// found them: a host loaded later gets its own.
TEST_F(Registration, ForgetsOperationsOfAnEarlierHost) {
  load({{"REALBuildString"}});
  load(kivhost::HostOptions());
  REALobject instance = newInstance();
  EXPECT_EQ(0, parse(instance, "/nonexistent/kivmsg/file.msg"));
  EXPECT_EQ(std::string("Error on file /nonexistent/kivmsg/file.msg"),
            property(instance, "mStatus"));
}

using NewInstance = ModuleTest;

TEST_F(NewInstance, ShowsNothing) {
  REALobject instance = newInstance();
  for (const char* name : kPropertyNames) {
    EXPECT_EQ(std::nullopt, property(instance, name)) << name;
  }
  EXPECT_EQ(0, count(instance));
  for (std::int32_t number : {0, 1, -1}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(std::nullopt, attachmentName(instance, number));
    EXPECT_EQ(std::nullopt, attachmentMimeTag(instance, number));
    EXPECT_EQ(std::nullopt, attachmentData(instance, number));
  }
  EXPECT_TRUE(host->instanceIntact(instance));
}

TEST_F(NewInstance, InstancesDoNotShareState) {
  REALobject first = newInstance();
  REALobject second = newInstance();
  EXPECT_EQ(0, parse(first, "/nonexistent/kivmsg/first.msg"));
  EXPECT_EQ(std::string("Error on file /nonexistent/kivmsg/first.msg"),
            property(first, "mStatus"));
  EXPECT_EQ(std::nullopt, property(second, "mStatus"));
  deleteInstance(first);
  EXPECT_EQ(0, parse(second, "/nonexistent/kivmsg/second.msg"));
  EXPECT_EQ(std::string("Error on file /nonexistent/kivmsg/second.msg"),
            property(second, "mStatus"));
}

TEST(HostDeclaration, TakesDeclarationsApart) {
  kivhost::Declaration d;
  ASSERT_TRUE(kivhost::parseDeclaration(
      "GetAttachmentData( number as Integer ) as MemoryBlock", &d));
  EXPECT_EQ("GetAttachmentData", d.name);
  EXPECT_EQ(std::vector<std::string>{"Integer"}, d.parameterTypes);
  EXPECT_EQ("MemoryBlock", d.resultType);
  ASSERT_TRUE(kivhost::parseDeclaration("MsgBox( s as String )", &d));
  EXPECT_EQ("", d.resultType);
  ASSERT_TRUE(kivhost::parseDeclaration("F( a as String, b as Integer )", &d));
  EXPECT_EQ((std::vector<std::string>{"String", "Integer"}), d.parameterTypes);
  for (const char* bad : {"", "F", "( ) as Integer", "F( a ) as Integer",
                          "F() Integer", "F( a as ) as Integer"}) {
    EXPECT_FALSE(kivhost::parseDeclaration(bad, &d)) << bad;
  }
}

}  // namespace
}  // namespace kivtest
