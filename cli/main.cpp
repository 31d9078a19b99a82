// kivmsg: reads Outlook .msg files from the command line. Everything but
// the process's own streams lives in the kiv_cli library.

#include <cstdio>
#include <iostream>
#include <new>

#include "cli/app.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  kivcli::Io io{std::cout, std::cerr, std::cin};
  io.errIsTerminal = kivcli::isTerminal(2);
  io.outIsTerminal = kivcli::isTerminal(1);
  io.outTakesColour = kivcli::terminalTakesColour(1);
  io.errTakesColour = kivcli::terminalTakesColour(2);
  try {
    return kivcli::run(argc, argv, io);
  } catch (const std::bad_alloc&) {
    std::cout.flush();
    std::cerr << "kivmsg: error: out of memory\n";
    return kivcli::kExitFailed;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kivmsg: error: " << e.what() << "\n";
    return kivcli::kExitFailed;
  }
}
