// Fuzz target: the module as a host program uses it, through the stand-in
// host: load, create an instance, ParseMSGFile, every property and every
// attachment accessor (one position past the list and -1 included), parse
// the same file again on the same instance, destroy. After each input the
// host's audit must find every string and memory block released exactly
// once, and nothing released that the host never made.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz/cfb_mutator.h"
#include "fuzz/input_file.h"
#include "testhost/host.h"
#include "testhost/signatures.h"

#ifndef KIVFUZZ_MODULE_PATH
#error "KIVFUZZ_MODULE_PATH must name the module to load"
#endif

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "fuzz_module: %s\n", what);
  std::abort();
}

void check(bool holds, const char* what) {
  if (!holds) {
    fail(what);
  }
}

// What one parse published: the ten properties and every attachment.
struct Published {
  std::int32_t result = 0;
  std::int32_t count = 0;
  std::vector<std::string> properties;
  std::vector<std::string> attachments;
  bool operator==(const Published& o) const {
    return result == o.result && count == o.count &&
           properties == o.properties && attachments == o.attachments;
  }
};

Published parseOnce(kivhost::Host& host, REALobject instance,
                    const std::string& path) {
  Published p;
  REALstring name = host.newString(path);
  p.result = host.callInteger(instance, kivhost::kParseMSGFile, name);
  host.releaseString(name);
  check(p.result == 0 || p.result == 1, "ParseMSGFile gave neither 0 nor 1");
  for (const std::string& property : kivhost::kStringProperties) {
    // Throws, and so aborts, when the field holds no live string.
    REALstring s = host.stringProperty(instance, property);
    p.properties.push_back(s == nullptr ? std::string("<nil>")
                                        : host.bytesOf(s));
  }
  p.count = host.callInteger(instance, kivhost::kGetNumberOfAttachments);
  check(p.count >= 0, "a negative attachment count");
  for (std::int32_t i = -1; i <= p.count; ++i) {
    REALstring n = host.callString(instance, kivhost::kGetAttachmentName, i);
    REALstring m = host.callString(instance, kivhost::kGetAttachmentMIMETag, i);
    REALmemoryBlock d =
        host.callMemoryBlock(instance, kivhost::kGetAttachmentData, i);
    const bool inList = i >= 0 && i < p.count;
    check((n != nullptr) == inList && (m != nullptr) == inList &&
              (d != nullptr) == inList,
          "an attachment accessor disagrees with the count");
    if (inList) {
      const std::string nameBytes = host.bytesOf(n);
      const std::string mimeBytes = host.bytesOf(m);
      const std::vector<unsigned char> data = host.bytesOf(d);
      check(!nameBytes.empty() && nameBytes.back() == '\0' &&
                !mimeBytes.empty() && mimeBytes.back() == '\0' &&
                !data.empty() && data.back() == 0,
            "an attachment lacks its trailing zero byte");
      p.attachments.push_back(nameBytes);
      p.attachments.push_back(mimeBytes);
      p.attachments.push_back(std::string(data.begin(), data.end()));
      host.releaseBlock(d);
    }
    host.releaseString(n);
    host.releaseString(m);
  }
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The walk announces storages on standard output; libFuzzer reports on
  // standard error.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    dup2(null, 1);
    close(null);
  }
  // Loaded before the first input, so that libFuzzer knows the module's
  // coverage counters from the start; never unloaded.
  if (dlopen(KIVFUZZ_MODULE_PATH, RTLD_NOW | RTLD_LOCAL) == nullptr) {
    fail(dlerror());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static kivfuzz::InputFile file;
  file.write(data, size);

  // A host per input: its audit then covers exactly this input. The module
  // stays loaded between hosts (it is linked not to unload).
  kivhost::Host host(KIVFUZZ_MODULE_PATH);
  check(host.loaded(), "the module did not load");
  const REALclassDefinition* definition = host.findClass("KIVClass");
  check(definition != nullptr, "no KIVClass");
  REALobject instance = host.newInstance(definition);

  const Published first = parseOnce(host, instance, file.path);
  if (first.result == 1) {
    check(first.properties[9] == "<nil>", "a success set mStatus");
    check(first.properties[1].size() >= 2 && first.properties[2].size() >= 2,
          "a body lacks its two zero bytes");
  } else {
    const std::string& status = first.properties[9];
    check(status == "Error on file " + file.path ||
              status == "Exception on file " + file.path,
          "a failure without its status text");
  }
  // The record is cleared at each successful open: the same file again
  // publishes the same.
  const Published second = parseOnce(host, instance, file.path);
  check(first == second, "a second parse of the same file differs");
  check(host.instanceIntact(instance), "the instance's memory was overrun");

  host.deleteInstance(instance);
  check(host.liveStrings() == 0, "a host string was left alive");
  check(host.liveBlocks() == 0, "a memory block was left alive");
  check(host.releasedTwice == 0, "something was released twice");
  check(host.releasedUnknown == 0, "something unknown was released");
  check(host.unknownBlockAccess == 0, "an unknown memory block was used");
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data,
                                               std::size_t size,
                                               std::size_t maxSize,
                                               unsigned int seed) {
  return kivfuzz::mutateCompoundFile(data, size, maxSize, seed);
}
