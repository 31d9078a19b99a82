#include "cli/app.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command.h"
#include "cli/commands.h"
#include "cli/terminal.h"

#ifndef KIVMSG_VERSION
#define KIVMSG_VERSION "unknown"
#endif

namespace kivcli {
namespace {

const char kExitStatuses[] =
    "Exit status: 0 when every input was read whole (and every attachment "
    "and all output written), 1 when some input failed or was damaged (each "
    "failure and each piece of damage is reported on standard error, and "
    "what could be read is still printed: json also puts the damage in the "
    "file's \"warnings\"; a sound file gives no warning) or standard output "
    "could not be written (a full disk, a size limit; a closed pipe stops "
    "the run without a word), 2 on a usage error. ls and cat also exit 2 "
    "when the file does not open; cat exits 1 when the path names no "
    "stream or the stream could not be read whole.\n";

// Edit distance of two words (a swap of two neighbours is one edit), for
// naming the command meant.
std::size_t editDistance(const std::string& a, const std::string& b) {
  // Three rows: two letters swapped ("sl" for "ls") count as one edit.
  std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1),
      row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    last[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1,
                         last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

// The commands, in the order --help lists them, each under the name its
// adder gives it: those over message files, then those over the compound
// file they are stored in.
struct CommandAdder {
  const char* name;
  Runner (*add)(CLI::App& app);
};
const CommandAdder kCommandAdders[] = {
    {"show", addShowCommand},   {"json", addJsonCommand},
    {"props", addPropsCommand}, {"extract", addExtractCommand},
    {"body", addBodyCommand},   {"html", addHtmlCommand},
    {"eml", addEmlCommand},     {"ls", addLsCommand},
    {"cat", addCatCommand},
};

// The command an argument line names, read ahead of CLI11: the first
// argument that is neither an option nor --color's value. `all` when an
// option other than --color and --version comes first: CLI11 judges that
// line, knowing every command (it may ask for help).
struct NamedCommand {
  const char* word = nullptr;  // null: none named
  bool afterVersion = false;   // --version came before it
  bool all = false;
};

NamedCommand namedCommand(int argc, const char* const* argv) {
  NamedCommand named;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--color") {
      ++i;
      continue;
    }
    if (a.rfind("--color=", 0) == 0) {
      continue;
    }
    if (a == "--version") {
      named.afterVersion = true;
      continue;
    }
    if (a.empty() || a[0] == '-') {
      named.all = true;
      return named;
    }
    named.word = argv[i];
    return named;
  }
  return named;
}

int runCommand(int argc, const char* const* argv, Io& io) {
  CLI::App app(
      "Reads e-mail messages saved as Outlook .msg files: shows them, "
      "converts them to JSON, lists their properties, writes out their "
      "attachments and bodies, and lists the compound file they are stored "
      "in.",
      "kivmsg");
  app.set_version_flag("--version", std::string("kivmsg ") + KIVMSG_VERSION);
  app.require_subcommand(1);
  // --color may also follow the command's name.
  app.fallthrough();
  app.footer(kExitStatuses);
  std::string colour = "auto";
  app.add_option("--color", colour,
                 "Colour on a terminal: auto (when it takes colour), "
                 "always, never")
      ->check(CLI::IsMember({"auto", "always", "never"}))
      ->type_name("WHEN");

  std::vector<std::string> commands;
  for (const CommandAdder& command : kCommandAdders) {
    commands.push_back(command.name);
  }
  const NamedCommand named = namedCommand(argc, argv);
  const bool unknown =
      named.word != nullptr &&
      std::find(commands.begin(), commands.end(), named.word) == commands.end();
  // After --version, CLI11 prints the version whatever follows.
  if (unknown && !named.afterVersion) {
    const std::string* nearest = &commands.front();
    for (const std::string& c : commands) {
      if (editDistance(named.word, c) < editDistance(named.word, *nearest)) {
        nearest = &c;
      }
    }
    io.err << Reporter(io.errTakesColour)
                  .error("unknown command \"" + printableLine(named.word) +
                         "\"; the nearest is \"" + *nearest +
                         "\" (kivmsg --help lists them all)");
    return kExitUsage;
  }
  // Only the command named is made: CLI11 takes some 50 us for each, which
  // every start of the tool would pay for all of them.
  const auto wanted = [&](const char* name) {
    return named.all || unknown ||
           (named.word != nullptr && std::strcmp(named.word, name) == 0);
  };

  std::vector<std::pair<CLI::App*, Runner>> runners;
  for (const CommandAdder& command : kCommandAdders) {
    if (wanted(command.name)) {
      Runner runner = command.add(app);
      runners.emplace_back(app.get_subcommands({}).back(), std::move(runner));
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::ostringstream out;
    const int status = app.exit(e, out, io.err);
    io.out.write(out.str());
    return status == 0 ? kExitOk : kExitUsage;
  }

  const bool colourOut =
      colour == "always" || (colour == "auto" && io.outTakesColour);
  const bool colourErr =
      colour == "always" || (colour == "auto" && io.errTakesColour);
  const Reporter report(colourErr);
  Style outStyle;
  outStyle.colour = colourOut;

  const Context context{io, report, outStyle};
  for (const auto& [command, runner] : runners) {
    if (command->parsed()) {
      return runner(context);
    }
  }
  return kExitUsage;
}

}  // namespace

int run(int argc, const char* const* argv, Io& io) {
  const int status = runCommand(argc, argv, io);
  if (io.out.flush()) {
    return status;
  }
  // A reader that went away asked for no more: nothing to say to it.
  if (!io.out.closed()) {
    io.err << Reporter(io.errTakesColour)
                  .error(io.out.name + ": " + errorText(io.out.error));
  }
  return status == kExitOk ? kExitFailed : status;
}

}  // namespace kivcli
