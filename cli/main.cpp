// kivmsg: reads Outlook .msg files from the command line. Everything but
// the process's own streams lives in the kiv_cli library.

#include <csignal>
#include <iostream>
#include <new>

#include "cli/app.h"
#include "cli/output.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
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
