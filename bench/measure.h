// The work that the benchmark cases time, in process and in the fresh
// child processes alike: the floors (reading and copying a file), a parse
// through the library, one stream read, and the module in the stand-in
// host.

#ifndef KIVMSG_BENCH_MEASURE_H_
#define KIVMSG_BENCH_MEASURE_H_

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "testhost/host.h"
#include "testhost/signatures.h"

namespace kivbench {

using Clock = std::chrono::steady_clock;

// Page-aligned bytes, not touched: a fresh buffer faults its pages in where
// it is first written. Page-aligned because the kernel's copy out of the
// page cache runs at a third of its speed on this kind of machine when the
// destination sits a few bytes past a page boundary while the source does
// not (4 KiB aliasing); the floors are to be the best case.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using FreshBuffer = std::unique_ptr<unsigned char, FreeDeleter>;
FreshBuffer freshBuffer(std::uint64_t size);

// A field of /proc/self/status in KiB, e.g. "VmHWM"; 0 when absent.
std::uint64_t statusKiB(const char* field);

// The file start to end with the file API the reader uses.
std::uint64_t readWhole(const std::string& path, unsigned char* into,
                        std::uint64_t capacity);
std::uint64_t fileSize(const std::string& path);

struct LibraryResult {
  std::uint64_t fileReads = 0;
  std::uint64_t recipients = 0;
  std::uint64_t attachments = 0;
  std::uint64_t attachmentBytes = 0;
};

// Open, walk, address step: what ParseMSGFile does before publishing.
LibraryResult parseWithLibrary(const std::string& path);

// The message model's load: every property of the message, its recipients
// and attachments, embedded messages included; no attachment data read.
// The number of attachments at the top, so that the load is not optimised
// away.
std::size_t loadModel(const std::string& path);

// One attachment stream read whole into the caller's buffer, no record.
struct StreamResult {
  std::uint64_t bytes = 0;
  std::uint64_t fileReads = 0;
  std::uint64_t runs = 0;  // runs of consecutive blocks in its chain
};
StreamResult readStream(const std::string& path, const std::string& stream,
                        unsigned char* into, std::uint32_t capacity);

// This program's own file, for spawning children and finding the module.
std::string selfPath();

// The module in the stand-in host: one new instance per file, as a host
// program would make, and optionally the first attachment's bytes.
class ModulePath {
 public:
  explicit ModulePath(const std::string& modulePath)
      : host(new kivhost::Host(modulePath)) {
    if (host->loaded()) {
      kivClass = host->findClass("KIVClass");
    }
  }
  bool ready() const { return kivClass != nullptr; }
  std::string error() const {
    return host->loaded() ? "the module registered no KIVClass" : host->error;
  }

  // Result of ParseMSGFile; `afterParse` runs between the parse and the
  // attachment call (the child samples its peak memory there).
  template <typename Between>
  int parse(const std::string& path, bool fetchAttachment, Between afterParse) {
    REALobject instance = host->newInstance(kivClass);
    REALstring name = host->newString(path);
    const int result =
        host->callInteger(instance, kivhost::kParseMSGFile, name);
    host->releaseString(name);
    afterParse();
    if (fetchAttachment) {
      REALmemoryBlock block =
          host->callMemoryBlock(instance, kivhost::kGetAttachmentData, 0);
      benchmark::DoNotOptimize(block);
      host->releaseBlock(block);
    }
    host->deleteInstance(instance);
    return result;
  }
  int parse(const std::string& path, bool fetchAttachment) {
    return parse(path, fetchAttachment, [] {});
  }

 private:
  std::unique_ptr<kivhost::Host> host;
  const REALclassDefinition* kivClass = nullptr;
};
// The module beside this program, where the build leaves it.
std::string defaultModulePath();
// The kivmsg tool beside this program; empty when the build made none.
std::string toolPath();

}  // namespace kivbench

#endif  // KIVMSG_BENCH_MEASURE_H_
