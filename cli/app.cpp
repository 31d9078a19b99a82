#include "cli/app.h"

#include <algorithm>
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
#include "cli/listing.h"
#include "cli/message_json.h"
#include "cli/terminal.h"
#include "message/open_file.h"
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
    "when the file does not open, and 1 when the path names no stream.\n";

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

// The word in the command's place when it names no command, else null:
// the first argument that is neither an option nor --color's value.
const char* unknownCommand(int argc, const char* const* argv,
                           const std::vector<std::string>& commands) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--color") {
      ++i;
      continue;
    }
    if (a.empty() || a[0] == '-') {
      // --color=WHEN goes on; other options are CLI11's to judge.
      if (a.rfind("--color=", 0) == 0) {
        continue;
      }
      return nullptr;
    }
    return std::find(commands.begin(), commands.end(), a) == commands.end()
               ? argv[i]
               : nullptr;
  }
  return nullptr;
}

// ------------------------------------------------------------ ls and cat

int listCommand(const std::string& file, bool json, Io& io,
                const Reporter& report) {
  SSFUNCTIONS::Storage storage(file);
  const int result = kivmsg::openStorage(storage, file);
  if (result != SSFUNCTIONS::Storage::Success) {
    io.err << report.error(file + ": " +
                           kivmsg::openFailureReason(
                               file, static_cast<kivmsg::OpenResult>(result)));
    return kExitUsage;
  }
  bool cut = false;
  const std::vector<ListRow> rows = listStorage(storage, &cut);
  if (cut) {
    io.err << report.warning(file +
                             ": listing cut short: its paths passed four "
                             "times the file's size");
  }
  if (json) {
    io.out.write(jsonLine(listingJson(rows)) + "\n");
  } else {
    printListing(rows, io.out);
  }
  return kExitOk;
}

int catCommand(const std::string& file, const std::string& path, Io& io,
               const Reporter& report) {
  SSFUNCTIONS::Storage storage(file);
  const int result = kivmsg::openStorage(storage, file);
  if (result != SSFUNCTIONS::Storage::Success) {
    io.err << report.error(file + ": " +
                           kivmsg::openFailureReason(
                               file, static_cast<kivmsg::OpenResult>(result)));
    return kExitUsage;
  }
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
  if (io.out.descriptor() >= 0 && io.out.flush()) {
    const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const kivmsg::CopyResult copied =
        kivmsg::copyStream(*stream->reader, in, io.out.descriptor());
    if (in >= 0) {
      ::close(in);
    }
    if (copied.error != 0) {
      io.out.error = copied.error;
    }
    return kExitOk;
  }
  readStream(*stream, [&](const unsigned char* p, std::uint32_t n) {
    io.out.write(std::string_view(reinterpret_cast<const char*>(p), n));
  });
  return kExitOk;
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

  // The commands over message files, in the order --help lists them.
  const std::vector<Runner> runners = {
      addShowCommand(app),    addJsonCommand(app), addPropsCommand(app),
      addExtractCommand(app), addBodyCommand(app), addHtmlCommand(app),
      addEmlCommand(app),
  };
  const std::vector<CLI::App*> registered = app.get_subcommands({});

  std::string lsFile;
  bool lsJson = false;
  CLI::App* ls = app.add_subcommand(
      "ls",
      "List the compound file: every storage and stream, with sizes (names "
      "as stored, a control character shown as \\xNN)");
  ls->add_option("file", lsFile, "Message file")->required()->type_name("FILE");
  ls->add_flag("--json", lsJson,
               "One JSON array: [path, \"dir\"], [path, size, delivered, "
               "sha256] or [path, \"none\"] per entry, paths as the "
               "container names them");

  std::string catFile;
  std::string catPath;
  CLI::App* cat = app.add_subcommand(
      "cat", "Write the bytes of one stream to standard output");
  cat->add_option("file", catFile, "Message file")
      ->required()
      ->type_name("FILE");
  cat->add_option("path", catPath,
                  "Stream path, such as /__substg1.0_0037001F, as ls or ls "
                  "--json spells it")
      ->required()
      ->type_name("PATH");

  std::vector<std::string> commands;
  for (const CLI::App* command : app.get_subcommands({})) {
    commands.push_back(command->get_name());
  }
  if (const char* word = unknownCommand(argc, argv, commands)) {
    const std::string* nearest = &commands.front();
    for (const std::string& c : commands) {
      if (editDistance(word, c) < editDistance(word, *nearest)) {
        nearest = &c;
      }
    }
    io.err << Reporter(io.errTakesColour)
                  .error("unknown command \"" + printableLine(word) +
                         "\"; the nearest is \"" + *nearest +
                         "\" (kivmsg --help lists them all)");
    return kExitUsage;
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

  if (ls->parsed()) {
    return listCommand(lsFile, lsJson, io, report);
  }
  if (cat->parsed()) {
    return catCommand(catFile, catPath, io, report);
  }
  const Context context{io, report, outStyle};
  for (std::size_t i = 0; i < runners.size(); ++i) {
    if (registered[i]->parsed()) {
      return runners[i](context);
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
