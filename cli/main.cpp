// kivmsg: reads Outlook .msg files from the command line. Everything but
// the process's own streams lives in the kiv_cli library.

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <new>

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "cli/app.h"
#include "cli/output.h"
#include "cli/terminal.h"

namespace {

// Whether a limit on the process's memory leaves room for the step many
// times over; near a limit, a step's worth of padding on every growth of the
// heap would fail allocations that would fit.
bool roomForSteps(int resource, std::size_t step) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0) {
    return false;
  }
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur / 32 >= step;
}

// A run of the tool is short and may build a model of tens of megabytes,
// and then most of its time goes to the first touch of each 4 KiB page (on
// a virtual machine several microseconds each). So the heap takes one large
// step at start, which the kernel may back with 2 MiB pages (transparent
// huge pages set to "madvise"; "always" does so anyway, "never" ignores the
// advice), and freed memory stays in it for reuse instead of going back to
// the system to be faulted in again. Allocations of the step's size and
// more are still mapped on their own.
//
// What it pays, from bench/run's tool rows (KIVBENCH_CPU pinned, the builds
// alternated, medians of 10 runs, 4 for the third; THP set to "madvise"):
// with all of it, with none, and with the three mallopt calls alone (no
// aligned step, no advice):
//   kivmsg json, B3 (10,000 recipients):  13.4 ms, 21.8 ms, 19.4 ms
//   kivmsg json, B1 (300 MiB attachment):  2.1 ms,  3.0 ms,  3.2 ms
//   kivmsg eml, B3:                         89 ms,  102 ms,   98 ms
//   kivmsg json, B7 (126 real messages), per file, start-up aside:
//     89 us, 99 us, 93 us: 1.9, 2.1 and 2.0 times the model's load, which
//     the tool is held to within twice of
// for 0.5 to 2 MiB more peak memory (B1: 9.3 MiB against 7.5 MiB) and
// 0.1 ms more start-up (kivmsg --version: 1.6 ms against 1.4 ms). The
// mallopt calls pay on their own; the large pages, which need the heap's
// growth aligned and advised, pay the rest.
void preferLargePages() {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kStep = std::size_t(32) << 20;
  if (!roomForSteps(RLIMIT_AS, kStep) || !roomForSteps(RLIMIT_DATA, kStep)) {
    return;
  }
  // Alone, these take B3's json from 21.8 to 19.4 ms and B7's from 99 to
  // 93 us a file (above).
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kStep));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kStep));
  mallopt(M_TOP_PAD, static_cast<int>(kStep));
  const std::uintptr_t large = std::uintptr_t(2) << 20;
  // The heap's growth is made to begin on a large page, never touching the
  // bytes skipped.
  const std::uintptr_t heapEnd = reinterpret_cast<std::uintptr_t>(sbrk(0));
  if (heapEnd != std::uintptr_t(-1) && heapEnd % large != 0) {
    sbrk(static_cast<intptr_t>(large - heapEnd % large));
  }
  const std::uintptr_t before = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // The probe takes the first large page of the growth and is kept, never
  // written: the allocator's bookkeeping touches that page before any
  // advice can be given, which would leave it in small pages, one fault
  // each, and it would be the hottest of all.
  const std::size_t probeSize = large - 64;
  void* probe = std::malloc(probeSize);
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(probe);
  const std::uintptr_t after = reinterpret_cast<std::uintptr_t>(sbrk(0));
  // Only where the probe lies at the start of what the heap grew by: an
  // allocator that does not grow the heap this way (a sanitizer's) leaves
  // nothing to advise.
  if (before != std::uintptr_t(-1) && before % large == 0 && at >= before &&
      at < before + large && after - before >= kStep) {
    const std::uintptr_t start = before + large;
    const std::uintptr_t end = after & ~(large - 1);
    // With the settings above: B3's json from 19.4 to 13.4 ms, B1's from
    // 3.2 to 2.1 ms.
    if (end > start) {
      madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    }
    static void* const kept = probe;
    (void)kept;
    return;
  }
  std::free(probe);
  // The heap could not take the step: back to the allocator's usual ways.
  constexpr int kUsual = 128 * 1024;
  mallopt(M_TOP_PAD, kUsual);
  mallopt(M_TRIM_THRESHOLD, kUsual);
  mallopt(M_MMAP_THRESHOLD, kUsual);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  preferLargePages();
  // A closed pipe and a file-size limit then fail the write with EPIPE or
  // EFBIG, which the tool reports, instead of ending it by a signal.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::ios::sync_with_stdio(false);
  kivcli::Output out(1, "standard output");
  kivcli::Io io{out, std::cerr, std::cin};
  io.errIsTerminal = kivcli::isTerminal(2);
  io.outIsTerminal = kivcli::isTerminal(1);
  io.outTakesColour = kivcli::terminalTakesColour(1);
  io.errTakesColour = kivcli::terminalTakesColour(2);
  try {
    return kivcli::run(argc, argv, io);
  } catch (const std::bad_alloc&) {
    out.flush();
    std::cerr << "kivmsg: error: out of memory\n";
    return kivcli::kExitFailed;
  } catch (const std::exception& e) {
    out.flush();
    std::cerr << "kivmsg: error: " << e.what() << "\n";
    return kivcli::kExitFailed;
  }
}
