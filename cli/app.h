// The kivmsg command line: parses the arguments and runs one command. Kept
// apart from main() so that tests run commands with their own streams.

#ifndef KIVMSG_CLI_APP_H_
#define KIVMSG_CLI_APP_H_

#include <istream>
#include <ostream>

#include "cli/output.h"

namespace kivcli {

// Exit statuses, as documented in --help and cli/USAGE.md.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // some input could not be read or written,
                                // or standard output could not be written
constexpr int kExitUsage = 2;   // bad arguments; for ls and cat also a file
                                // that does not open

// Where a run reads and writes, and what the streams are connected to.
struct Io {
  Output& out;
  std::ostream& err;
  std::istream& in;
  bool errIsTerminal = false;  // progress bar
  bool outIsTerminal = false;
  bool outTakesColour = false;
  bool errTakesColour = false;
};

// Runs the command that `argv` names; returns the exit status. Flushes
// `out` and reports a failed write (but not a closed pipe) on `err`. Lets
// only the allocator's exceptions escape.
int run(int argc, const char* const* argv, Io& io);

}  // namespace kivcli

#endif  // KIVMSG_CLI_APP_H_
