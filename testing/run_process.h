// Runs a program in a process of its own and reports how it ended, how much
// it wrote to standard output, its peak resident size and its time. A run
// that outlives its limits is killed and reported as such: a hang is a fault
// to report, not a wait.

#ifndef KIVMSG_TESTING_RUN_PROCESS_H_
#define KIVMSG_TESTING_RUN_PROCESS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kivrobust {

struct ProcessRun {
  bool started = false;
  bool exited = false;  // false: killed by a signal (or by the limit)
  int status = -1;      // the exit status, or the signal number
  bool timedOut = false;
  bool tooLarge = false;  // killed for passing the memory limit
  double seconds = 0;
  long peakKiB = 0;
  std::uint64_t outputBytes = 0;
  std::string output;  // the first `keep` bytes of standard output
};

// Standard error goes to /dev/null. `limitSeconds` 0 means no limit; a run
// whose resident size passes `limitMiB` (0: none) is killed too, since a
// runaway listing can take gigabytes within seconds.
ProcessRun runProcess(const std::vector<std::string>& argv, double limitSeconds,
                      std::size_t keep, std::size_t limitMiB = 0);

}  // namespace kivrobust

#endif  // KIVMSG_TESTING_RUN_PROCESS_H_
