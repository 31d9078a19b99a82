#include "cli/app.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "cli/command.h"
#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/listing.h"
#include "cli/props.h"
#include "cli/terminal.h"
#include "message/stream_copy.h"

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

// The commands over message files, in the order --help lists them, each
// under the name its adder gives it; ls and cat follow them.
struct MessageCommand {
  const char* name;
  Runner (*add)(CLI::App& app);
};
const MessageCommand kMessageCommands[] = {
    {"show", addShowCommand},   {"json", addJsonCommand},
    {"props", addPropsCommand}, {"extract", addExtractCommand},
    {"body", addBodyCommand},   {"html", addHtmlCommand},
    {"eml", addEmlCommand},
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

// ------------------------------------------------------------ ls and cat

int listCommand(const std::string& file, bool json, Io& io,
                const Reporter& report) {
  const InputStorage opened = openInputStorage(file, io.in);
  if (!opened.storage) {
    io.err << report.error(file + ": " + opened.error);
    return kExitUsage;
  }
  // Row by row: the listing of a large directory is never held whole.
  bool first = true;
  const bool complete = listStorage(*opened.storage, [&](const ListRow& row) {
    if (!json) {
      return io.out.write(listingLine(row));
    }
    const bool written = io.out.write(first ? "[" : ",") &&
                         io.out.write(jsonLine(listingRowJson(row)));
    first = false;
    return written;
  });
  if (json) {
    io.out.write(first ? "[]\n" : "]\n");
  }
  if (!complete) {
    io.err << report.warning(file +
                             ": listing cut short: its paths passed four "
                             "times the file's size");
  }
  return kExitOk;
}

int catCommand(const std::string& file, const std::string& path, Io& io,
               const Reporter& report) {
  const InputStorage opened = openInputStorage(file, io.in);
  if (!opened.storage) {
    io.err << report.error(file + ": " + opened.error);
    return kExitUsage;
  }
  SSFUNCTIONS::Storage& storage = *opened.storage;
  // A path may be typed as ls --json spells it or as the text listing
  // shows it (UTF-8, \xNN escapes, a leading control character).
  std::unique_ptr<SSFUNCTIONS::Stream> stream;
  bool storageFound = false;
  for (const std::string& lookup : typedPathCandidates(path)) {
    stream = std::make_unique<SSFUNCTIONS::Stream>(&storage, lookup);
    if (!stream->fail()) {
      break;
    }
    storageFound = storageFound || storage.isDirectory(lookup);
  }
  if (stream->fail()) {
    io.err << report.error(file + ": " + path +
                           (storageFound ? ": is a storage, not a stream"
                                         : ": no stream by that path"));
    return kExitFailed;
  }
  // Straight to the descriptor, so that a large stream is copied as it is
  // read (by the kernel, into a regular file) and never held.
  std::uint64_t delivered = 0;
  if (io.out.descriptor() >= 0 && io.out.flush()) {
    const int in =
        opened.inMemory ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const kivmsg::CopyResult copied =
        kivmsg::copyStream(*stream->reader, in, io.out.descriptor());
    if (in >= 0) {
      ::close(in);
    }
    if (copied.error != 0) {
      io.out.error = copied.error;
      return kExitOk;  // run() reports it
    }
    delivered = copied.bytes;
  } else {
    delivered =
        readStream(*stream, [&](const unsigned char* p, std::uint32_t n) {
          io.out.write(std::string_view(reinterpret_cast<const char*>(p), n));
        });
  }
  // What was written is all there is to read; that it falls short of the
  // stream's size, or holds zeros for bytes the file lacks, is damage, and
  // said as every other command says it.
  std::string warnings;
  if (delivered < stream->size()) {
    warnings += report.warning(
        file + ": " + path + ": only " + std::to_string(delivered) +
        " of its " + std::to_string(stream->size()) + " bytes could be read");
  }
  for (const std::string& note : storage.notes()) {
    warnings += report.warning(file + ": /: " + note);
  }
  io.out.flush();
  io.err << warnings;
  return warnings.empty() ? kExitOk : kExitFailed;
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
  for (const MessageCommand& command : kMessageCommands) {
    commands.push_back(command.name);
  }
  commands.push_back("ls");
  commands.push_back("cat");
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
  for (const MessageCommand& command : kMessageCommands) {
    if (wanted(command.name)) {
      Runner runner = command.add(app);
      runners.emplace_back(app.get_subcommands({}).back(), std::move(runner));
    }
  }

  std::string lsFile;
  bool lsJson = false;
  CLI::App* ls = nullptr;
  if (wanted("ls")) {
    ls = app.add_subcommand(
        "ls",
        "List the compound file: every storage and stream, with sizes (names "
        "as stored, a control character shown as \\xNN)");
    ls->add_option("file", lsFile, "Message file (-: standard input)")
        ->required()
        ->type_name("FILE");
    ls->add_flag("--json", lsJson,
                 "One JSON array: [path, \"dir\"], [path, size, delivered, "
                 "sha256] or [path, \"none\"] per entry, paths as the "
                 "container names them");
  }

  std::string catFile;
  std::string catPath;
  CLI::App* cat = nullptr;
  if (wanted("cat")) {
    cat = app.add_subcommand(
        "cat", "Write the bytes of one stream to standard output");
    cat->add_option("file", catFile, "Message file (-: standard input)")
        ->required()
        ->type_name("FILE");
    cat->add_option("path", catPath,
                    "Stream path, such as /__substg1.0_0037001F, as ls or ls "
                    "--json spells it")
        ->required()
        ->type_name("PATH");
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

  if (ls != nullptr && ls->parsed()) {
    return listCommand(lsFile, lsJson, io, report);
  }
  if (cat != nullptr && cat->parsed()) {
    return catCommand(catFile, catPath, io, report);
  }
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
