// The figures that need a process of their own (peak memory, whole-process
// time): this same program started again as a child for one case
// (--child=WHAT [--attachment] -- FILES...), its figures read from a pipe.

#ifndef KIVMSG_BENCH_CHILD_H_
#define KIVMSG_BENCH_CHILD_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kivbench {

// What a child reports on its figures descriptor.
struct ChildFigures {
  bool ok = false;
  double wallSeconds = 0;          // spawn to exit, measured by the parent
  double innerSeconds = 0;         // the case's own work, measured by the child
  std::uint64_t baseKiB = 0;       // resident before the case
  std::uint64_t peakParseKiB = 0;  // high-water mark after the parse
  std::uint64_t peakKiB = 0;       // high-water mark at the end
  std::uint64_t fileReads = 0;
};

// Runs one case in this process (the child's side: "module", "library",
// "read" or "copy") and writes its figures to the figures descriptor.
int runChild(const std::string& what, bool attachment,
             const std::vector<std::string>& files);

// The median run of `runs` children, by whole-process time; the peaks are
// the largest seen. With `hugePages`, the child's allocator asks for
// transparent huge pages for its large blocks (glibc's tunable), which
// shows what page faults cost.
ChildFigures medianChild(const std::string& what, bool attachment,
                         const std::vector<std::string>& files, int runs,
                         bool hugePages = false);

}  // namespace kivbench

#endif  // KIVMSG_BENCH_CHILD_H_
