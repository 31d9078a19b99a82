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
// "model", "read", "copy", or "program" for another program, `files` its
// arguments) and
// writes its figures to the figures descriptor.
int runChild(const std::string& what, bool attachment,
             const std::vector<std::string>& files);

// The median run of `runs` children, by whole-process time; the peaks are
// the largest seen. With `hugePages`, the child's allocator asks for
// transparent huge pages for its large blocks (glibc's tunable), which
// shows what page faults cost.
ChildFigures medianChild(const std::string& what, bool attachment,
                         const std::vector<std::string>& files, int runs,
                         bool hugePages = false);

// Another program run `runs` times (argument 0 its path), its output
// dropped, each time from a fresh child of this program: the median run by
// the program's whole-process time, with the largest peak resident memory
// (its getrusage, in KiB; never below the small child's own) as peakKiB;
// ok is false when a run did not exit 0.
ChildFigures medianProgram(const std::vector<std::string>& args, int runs);

}  // namespace kivbench

#endif  // KIVMSG_BENCH_CHILD_H_
