// Runs one job per input file on a pool of threads and hands the results
// back on the calling thread in input order, so that output never depends
// on which file finished first. At most a few results per thread wait at
// any time, however many files there are, and the bytes that the running
// and waiting inputs hold stay within a budget.

#ifndef KIVMSG_CLI_BATCH_H_
#define KIVMSG_CLI_BATCH_H_

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "kivmsg/message.h"

namespace kivcli {

// What one job leaves for the ordered step.
struct JobResult {
  std::string out;      // for standard output
  std::string err;      // diagnostics, whole lines
  bool failed = false;  // could not be read, or its output not written
  bool warned = false;  // read with damage: a warning
  // What the job threw, for the ordered step to put into words: out of
  // memory on one input is that input's failure, not the run's.
  std::exception_ptr error;
  std::uint64_t bytes = 0;  // input bytes done, for the progress bar
  // For a command that acts on the message in order (extract).
  std::unique_ptr<kivmsg::Message> message;
  // The bytes of an input read into memory, for a command that opens its
  // container again in order (extract --embedded=msg): a pipe cannot be
  // read twice.
  std::string inputBytes;
};

// A progress bar on standard error: drawn only when enabled (a terminal)
// and only once the work has run for a while, so that short runs stay
// silent. Drawn and cleared on one line.
class Progress {
 public:
  Progress(std::ostream& errStream, bool show, std::size_t files,
           std::uint64_t bytes);
  // Set when standard output is the same screen: the bar then steps aside
  // for every result, not only for diagnostics.
  bool outputOnScreen = false;
  void advance(std::uint64_t bytes);
  // Redraws when due; `now` is passed in so that tests need no clock.
  void tick(std::chrono::steady_clock::time_point now);
  // Clears the bar's line before other output is written.
  void clear();
  bool shown() const { return drawn; }

 private:
  std::ostream& err;
  bool enabled;
  std::size_t totalFiles;
  std::uint64_t totalBytes;
  std::size_t doneFiles = 0;
  std::uint64_t doneBytes = 0;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point lastDraw;
  bool drawn = false;
};

// How many bytes the inputs in flight may hold. An input counts from the
// start of its job until the ordered step is done with its result, for what
// `estimate` says it will hold. A new input waits while the others would
// pass `bytes` with it; an input larger than the budget runs alone.
struct MemoryBudget {
  std::uint64_t bytes = UINT64_MAX;
  std::function<std::uint64_t(std::size_t)> estimate;  // empty: 0 each
};

// Calls job(i) for every i below count on up to `threads` threads, and
// sink(i, result) on the calling thread for i = 0, 1, ... in order, until
// sink answers false. A job that throws gives a result whose `error` holds
// the exception. Threads are started as the budget lets inputs run side by
// side, so inputs that must run one at a time take one thread; one that
// cannot be started leaves the work to those that could.
void runInOrder(std::size_t count, unsigned threads,
                const std::function<JobResult(std::size_t)>& job,
                const std::function<bool(std::size_t, JobResult&)>& sink,
                Progress* progress, const MemoryBudget& budget = {});

// The number of threads for --jobs 0: the machine's cores.
unsigned defaultJobs();

// The memory this process may take: the least of the memory available (or,
// failing that, installed) and the limits on its address space and data.
std::uint64_t memoryThisProcessMayTake();

// The budget for --memory 0: half of memoryThisProcessMayTake().
std::uint64_t defaultMemoryBudget();

}  // namespace kivcli

#endif  // KIVMSG_CLI_BATCH_H_
