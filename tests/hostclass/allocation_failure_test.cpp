// Running out of memory anywhere in a parse or an attachment call must not
// unwind into the host, leave a field naming a released string, or lose a
// string. The test program links the failing allocator, which can fail the
// Nth allocation from a chosen moment on; the module resolves its
// allocator from the program where the runtime is shared (ELF), so every
// allocation of the module and of the host is covered. Where the module
// has a runtime of its own (a Windows DLL), only the host's are.

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testhost/signatures.h"
#include "testing/cfb_builder.h"
#include "testing/failing_allocator.h"
#include "testing/temp_file.h"
#include "tests/hostclass/module_test.h"

namespace kivtest {
namespace {

Bytes message() {
  const std::string a0 = "/__attach_version1.0_#00000000/";
  return CfbBuilder()
      .addStream("/" + prop("0037", "001F"), utf16le("Subject"))
      .addStream("/" + prop("1013", "0102"), bytes("<p>body</p>"))
      .addStream("/" + prop("0C1A", "001E"), "Alice")
      .addStream("/" + prop("0E04", "001E"), "Bob")
      .addStream("/__recip_version1.0_#00000000/" + prop("3001", "001E"), "Bob")
      .addStream(a0 + prop("3704", "001E"), "a.txt")
      .addStream(a0 + prop("3701", "0102"), Bytes(3000, 0x5A))
      .build();
}

class AllocationFailure : public ModuleTest {
 protected:
  // The module's function itself, so that nothing of the host's own call
  // path allocates while a failure is armed.
  template <typename Function>
  Function function(const char* declaration) {
    const REALmethodDefinition* m = host->findMethod(kivClass, declaration);
    EXPECT_NE(nullptr, m) << declaration;
    return reinterpret_cast<Function>(m->function);
  }
};

TEST_F(AllocationFailure, EveryFailingAllocationOfAParseIsCaught) {
  TempFile file(message());
  const std::string error = "Exception on file " + file.path;
  auto parseFile = function<REALIntegerOfStringMethod>(kivhost::kParseMSGFile);
  long failed = 0;
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE(n);
    REALobject instance = newInstance();
    REALstring name = host->newString(file.path);
    std::int32_t result;
    bool spent;
    {
      FailAllocation failure(n);
      result = parseFile(instance, name);
      spent = FailAllocation::spent();
    }
    host->releaseString(name);
    // Every field holds null or a live string (stringProperty checks).
    std::optional<std::string> status;
    for (const std::string& p : kivhost::kStringProperties) {
      std::optional<std::string> value = property(instance, p);
      if (std::string(p) == "mStatus") {
        status = value;
      }
    }
    if (result == 0) {
      ++failed;
      EXPECT_TRUE(!status || *status == error ||
                  *status == "Exception on file, building filename")
          << *status;
    } else {
      EXPECT_EQ(1, result);
    }
    deleteInstance(instance);
    ASSERT_EQ(0u, host->liveStrings());
    if (!spent) {
      break;  // the parse made fewer than n allocations: all were tried
    }
  }
#if !defined(_WIN32)
  // The module's own allocations failed too, not only the host's.
  EXPECT_GT(failed, 0);
#endif
}

// A parse that fails partway over an instance that shows a message leaves
// it showing that message whole or none at all: never the new record
// beside the old count and properties, nor some properties of each.
TEST_F(AllocationFailure, AFailedParseLeavesNoHalfOfAMessage) {
  const std::string a0 = "/__attach_version1.0_#00000000/";
  const std::string a1 = "/__attach_version1.0_#00000001/";
  TempFile first(CfbBuilder()
                     .addStream("/" + prop("0037", "001E"), "First")
                     .addStream("/" + prop("1000", "001E"), "first body")
                     .addStream(a0 + prop("3704", "001E"), "one.txt")
                     .addStream(a1 + prop("3704", "001E"), "two.txt")
                     .build());
  TempFile second(message());
  auto parseFile = function<REALIntegerOfStringMethod>(kivhost::kParseMSGFile);
  long failed = 0;
  for (long n = 0; n < 100000; ++n) {
    SCOPED_TRACE(n);
    REALobject instance = newInstance();
    ASSERT_EQ(1, parse(instance, first.path));
    REALstring name = host->newString(second.path);
    std::int32_t result;
    bool spent;
    {
      FailAllocation failure(n);
      result = parseFile(instance, name);
      spent = FailAllocation::spent();
    }
    host->releaseString(name);
    const std::int32_t attachments = count(instance);
    const std::optional<std::string> subject = property(instance, "mSubject");
    const std::optional<std::string> body = property(instance, "mTextBody");
    const std::optional<std::string> name0 = attachmentName(instance, 0);
    const std::optional<std::string> name1 = attachmentName(instance, 1);
    if (result == 1) {
      EXPECT_EQ(1, attachments);
      EXPECT_EQ(std::string("a.txt", 6), name0);
    } else if (attachments == 2) {
      ++failed;
      EXPECT_EQ(std::string("First"), subject);
      EXPECT_EQ(std::string("first body"), body);
      EXPECT_EQ(std::string("one.txt", 8), name0);
      EXPECT_EQ(std::string("two.txt", 8), name1);
    } else {
      ++failed;
      EXPECT_EQ(0, attachments);
      EXPECT_EQ(std::nullopt, name0);
      for (const std::string& p : kivhost::kStringProperties) {
        if (std::string(p) != "mStatus") {
          EXPECT_EQ(std::nullopt, property(instance, p)) << p;
        }
      }
    }
    deleteInstance(instance);
    ASSERT_EQ(0u, host->liveStrings());
    if (!spent) {
      break;
    }
  }
#if !defined(_WIN32)
  // The module's own allocations failed too, not only the host's.
  EXPECT_GT(failed, 0);
#endif
}

TEST_F(AllocationFailure, AttachmentCallsSurviveFailingAllocations) {
  TempFile file(message());
  REALobject instance = newInstance();
  ASSERT_EQ(1, parse(instance, file.path));
  auto getName =
      function<REALStringOfIntegerMethod>(kivhost::kGetAttachmentName);
  auto getMime =
      function<REALStringOfIntegerMethod>(kivhost::kGetAttachmentMIMETag);
  auto getData =
      function<REALMemoryBlockOfIntegerMethod>(kivhost::kGetAttachmentData);
  for (long n = 0; n < 10; ++n) {
    SCOPED_TRACE(n);
    REALstring name;
    REALstring mime;
    REALmemoryBlock data;
    {
      FailAllocation failure(n);
      name = getName(instance, 0);
      mime = getMime(instance, 0);
      data = getData(instance, 0);
    }
    // A result is whole or nil.
    if (name != nullptr) {
      EXPECT_EQ(std::string("a.txt", 6), host->bytesOf(name));
    }
    if (data != nullptr) {
      EXPECT_EQ(3001u, host->bytesOf(data).size());
    }
    host->releaseString(name);
    host->releaseString(mime);
    host->releaseBlock(data);
  }
}

}  // namespace
}  // namespace kivtest
