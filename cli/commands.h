// The commands, one file each (cmd_NAME.cpp). Each adds
// its subcommand and options to the program and returns what runs it once
// the arguments are parsed; app.cpp lists them in the order --help shows.

#ifndef KIVMSG_CLI_COMMANDS_H_
#define KIVMSG_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>

#include "cli/command.h"

namespace kivcli {

Runner addShowCommand(CLI::App& app);
Runner addJsonCommand(CLI::App& app);
Runner addPropsCommand(CLI::App& app);
Runner addExtractCommand(CLI::App& app);
Runner addBodyCommand(CLI::App& app);
Runner addHtmlCommand(CLI::App& app);
Runner addEmlCommand(CLI::App& app);
Runner addLsCommand(CLI::App& app);
Runner addCatCommand(CLI::App& app);

}  // namespace kivcli

#endif  // KIVMSG_CLI_COMMANDS_H_
