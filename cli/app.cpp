#include "cli/app.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <unistd.h>

#include "cli/batch.h"
#include "cli/eml.h"
#include "cli/extract.h"
#include "cli/filenames.h"
#include "cli/html.h"
#include "cli/inputs.h"
#include "cli/listing.h"
#include "cli/message.h"
#include "cli/render.h"
#include "cli/terminal.h"
#include "message/rtfcompressed.h"
#include "message/stream_copy.h"
#include "message/textcodec.h"

#ifndef KIVMSG_VERSION
#define KIVMSG_VERSION "unknown"
#endif

namespace kivcli {
namespace {

const char kExitStatuses[] =
    "Exit status: 0 when every input was read (and every attachment and all "
    "output written), 1 when some input failed (each failure is reported on "
    "standard error) or standard output could not be written (a full disk, "
    "a size limit; a closed pipe stops the run without a word), 2 on a "
    "usage error. ls and cat also exit 2 when the file does not open, and 1 "
    "when the path names no stream.\n";

// Estimated bytes an input holds besides those its file's size accounts
// for: the decoded record's own small parts, the result's texts.
constexpr std::uint64_t kInputOverheadBytes = 1u << 20;

// Diagnostics: "kivmsg: error: x.msg: not a compound file (...)".
class Reporter {
 public:
  explicit Reporter(bool colour) { style.colour = colour; }
  std::string error(const std::string& what) const {
    return "kivmsg: " + style.red("error:") + " " + printableLine(what) + "\n";
  }
  std::string warning(const std::string& what) const {
    return "kivmsg: " + style.yellow("warning:") + " " + printableLine(what) +
           "\n";
  }
  std::string note(const std::string& what) const {
    return "kivmsg: " + printableLine(what) + "\n";
  }

 private:
  Style style;
};

struct BatchOptions {
  InputOptions inputs;
  unsigned jobs = 0;
  std::uint64_t memory = 0;  // 0: defaultMemoryBudget()
};

void addBatchOptions(CLI::App* command, BatchOptions& options) {
  command->add_option("files", options.inputs.files, "Message files")
      ->type_name("FILE");
  command
      ->add_option("-r,--recursive", options.inputs.folders,
                   "Also read every *.msg file under DIR (repeatable)")
      ->type_name("DIR")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command
      ->add_option("--files-from", options.inputs.lists,
                   "Also read the file names listed in LIST, one per line; "
                   "- reads the list from standard input")
      ->type_name("LIST")
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_flag("-0,--null", options.inputs.nulSeparated,
                    "Names in --files-from lists end with NUL, not a line "
                    "end (as find -print0 writes them)");
  command
      ->add_option("-j,--jobs", options.jobs,
                   "Read N files at once (default 0: one per core); output "
                   "stays in input order")
      ->type_name("N")
      ->check(CLI::Range(0u, 4096u));
  command
      ->add_option("--memory", options.memory,
                   "Start no further file while those being read are "
                   "estimated to hold SIZE bytes (K, M, G: KiB, MiB, GiB; "
                   "default 0: half the memory available); a file larger "
                   "than SIZE is read alone")
      ->type_name("SIZE")
      ->transform(CLI::AsSizeValue(false));
}

// One message's diagnostics: the walk's "Visiting " texts and its warning.
std::string messageDiagnostics(const Message& m, const Reporter& report) {
  std::string err;
  for (const std::string& path : m.visited) {
    err += report.note(m.file + ": Visiting " + kivmsg::latin1ToUtf8(path));
  }
  if (m.visitedDropped > 0) {
    err += report.note(m.file + ": " + std::to_string(m.visitedDropped) +
                       " more bytes of Visiting text not shown");
  }
  if (m.parseError) {
    err += report.warning(m.file +
                          ": a property stream could not be read; the rest "
                          "of its storage was skipped");
  }
  return err;
}

std::uint64_t fileBytes(const std::string& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

// What the ordered step learns of each result besides the result.
struct Item {
  const std::string& file;
  std::size_t count;  // of inputs in the whole run
};

// One command over many files.
struct BatchCommand {
  std::function<JobResult(const std::string&)> job;
  // Sees each result in input order, before its texts are written; may
  // be empty.
  std::function<void(const Item&, JobResult&)> sink;
  // What standard output gets for a file whose job threw (json: the
  // file's error object): from the file, a code and the reason; may be
  // empty.
  std::function<std::string(const std::string&, const std::string&,
                            const std::string&)>
      failureText;
  // Bytes one input may hold per byte of its file: the reader keeps no
  // more than the file (measured on a 300 MB attachment).
  std::uint64_t bytesPerFileByte = 1;
};

// A job's exception as a result code and words.
std::pair<std::string, std::string> describeFailure(std::exception_ptr e) {
  try {
    std::rethrow_exception(std::move(e));
  } catch (const std::bad_alloc&) {
    return {"OutOfMemory", "out of memory"};
  } catch (const std::exception& x) {
    return {"InternalError", x.what()};
  } catch (...) {
    return {"InternalError", "unknown failure"};
  }
}

// Gathers the inputs and runs the command on each. Returns the exit status
// (standard output's own failures aside: run() reports those).
int runBatch(const BatchOptions& options, Io& io, const Reporter& report,
             const BatchCommand& command) {
  const Inputs inputs = gatherInputs(options.inputs, io.in);
  bool failed = false;
  for (const std::string& e : inputs.errors) {
    io.err << report.error(e);
    failed = true;
  }
  if (inputs.files.empty()) {
    if (failed) {
      return kExitFailed;
    }
    // An empty folder or list is no mistake (a batch step may get one);
    // naming no input at all is.
    if (!options.inputs.folders.empty() || !options.inputs.lists.empty()) {
      return kExitOk;
    }
    io.err << report.error(
        "no input files (give FILE, -r DIR or --files-from LIST; see "
        "--help)");
    return kExitUsage;
  }
  const std::vector<std::string>& files = inputs.files;
  // Totals cost a stat per file: taken only when a bar may be drawn.
  const bool bar = io.errIsTerminal && files.size() > 1;
  std::uint64_t totalBytes = 0;
  if (bar) {
    for (const std::string& f : files) {
      totalBytes += fileBytes(f);
    }
  }
  Progress progress(io.err, bar, files.size(), totalBytes);
  progress.outputOnScreen = io.outIsTerminal;
  MemoryBudget budget;
  budget.bytes = options.memory != 0 ? options.memory : defaultMemoryBudget();
  // A file's size bounds what the reader keeps of it.
  budget.estimate = [&](std::size_t i) {
    return fileBytes(files[i]) * command.bytesPerFileByte + kInputOverheadBytes;
  };
  runInOrder(
      files.size(), options.jobs == 0 ? defaultJobs() : options.jobs,
      [&](std::size_t i) {
        JobResult result = command.job(files[i]);
        if (bar) {
          result.bytes = fileBytes(files[i]);
        }
        return result;
      },
      [&](std::size_t i, JobResult& result) {
        if (result.error) {
          // Every input still gets its line, and its failure its file.
          const auto [code, reason] = describeFailure(result.error);
          result = JobResult();
          result.failed = true;
          result.err = report.error(files[i] + ": " + reason);
          if (command.failureText) {
            result.out = command.failureText(files[i], code, reason);
          }
        }
        if (command.sink) {
          command.sink(Item{files[i], files.size()}, result);
        }
        io.out.write(result.out);
        if (!result.err.empty()) {
          io.out.flush();  // keeps the two in step on a shared screen
          io.err << result.err;
        }
        failed = failed || result.failed;
        // Once standard output fails, reading more files helps no one.
        return !io.out.failed();
      },
      bar ? &progress : nullptr, budget);
  return failed ? kExitFailed : kExitOk;
}

// With several inputs each text is headed by its file's name, as `head`
// heads them; inputs that print nothing get no heading.
class Headings {
 public:
  explicit Headings(const Style& outStyle) : style(outStyle) {}
  void head(const Item& item, std::string& text) {
    if (text.empty() || item.count <= 1) {
      return;
    }
    text.insert(0, (shown > 0 ? "\n" : "") +
                       style.bold("==> " + printableLine(item.file) + " <==") +
                       "\n");
    ++shown;
  }

 private:
  const Style& style;
  std::size_t shown = 0;
};

// Levenshtein distance of two words, for naming the command meant.
std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) {
    row[j] = j;
  }
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1,
                         diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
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

// A message that did not open fills only `err` and `failed`.
bool openedOrReport(const Message& m, JobResult& result,
                    const Reporter& report) {
  if (m.opened()) {
    return true;
  }
  result.err += report.error(m.file + ": " + m.error);
  result.failed = true;
  return false;
}

// ------------------------------------------------------------ ls and cat

int listCommand(const std::string& file, bool json, Io& io,
                const Reporter& report) {
  SSFUNCTIONS::Storage storage(file);
  const int result = openMessageFile(storage, file);
  if (result != SSFUNCTIONS::Storage::Success) {
    io.err << report.error(file + ": " + openFailureReason(file, result));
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
  const int result = openMessageFile(storage, file);
  if (result != SSFUNCTIONS::Storage::Success) {
    io.err << report.error(file + ": " + openFailureReason(file, result));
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

// ------------------------------------------------- commands on messages

enum class BodyKind { None, Text, Html, Rtf };

JobResult bodyJob(const std::string& file, BodyKind kind,
                  const Reporter& report) {
  JobResult result;
  const Message m = loadMessage(file);
  if (!openedOrReport(m, result, report)) {
    return result;
  }
  result.err += messageDiagnostics(m, report);
  auto missing = [&](const char* what) {
    result.err += report.error(file + ": the message has no " + what);
    result.failed = true;
  };
  switch (kind) {
    case BodyKind::Text:
      if (m.textBody.empty()) {
        missing("plain-text body");
      }
      result.out = m.textBody;
      break;
    case BodyKind::Html:
      if (m.htmlBody.empty()) {
        missing("HTML body");
      }
      result.out = m.htmlBody;
      break;
    case BodyKind::Rtf: {
      if (m.rtfCompressed.empty()) {
        missing("RTF body");
        break;
      }
      const kivmsg::RtfResult rtf = kivmsg::decompressRtf(m.rtfCompressed);
      if (rtf.status != kivmsg::RtfResult::Ok) {
        result.err += report.error(
            file + ": the RTF body is damaged: " + describe(rtf.status));
        result.failed = true;
        break;
      }
      result.out.assign(rtf.rtf.begin(), rtf.rtf.end());
      break;
    }
    case BodyKind::None:
      break;
  }
  return result;
}

int htmlCommand(const BatchOptions& batch, const std::string& folder,
                bool force, Io& io, const Reporter& report) {
  const InputOptions& in = batch.inputs;
  if (folder.empty() &&
      (in.files.size() != 1 || !in.folders.empty() || !in.lists.empty())) {
    io.err << report.error(
        "html writes one page to standard output; give -o DIR for several");
    return kExitUsage;
  }
  AttachmentWriter writer(folder.empty() ? "." : folder, force);
  std::string error;
  if (!folder.empty() && !writer.open(error)) {
    io.err << report.error(error);
    return kExitFailed;
  }
  BatchCommand command;
  command.job = [&](const std::string& file) {
    JobResult result;
    const kivmsg::LoadResult loaded = kivmsg::load(file);
    if (!loaded.ok()) {
      result.err += report.error(file + ": " + loaded.error);
      result.failed = true;
      return result;
    }
    for (const std::string& w : loaded.message->warnings) {
      result.err += report.warning(file + ": " + w);
    }
    result.out = messagePage(*loaded.message).html;
    return result;
  };
  std::uint32_t position = 0;
  command.sink = [&](const Item& item, JobResult& result) {
    ++position;
    if (folder.empty() || result.failed) {
      return;
    }
    // Written here, in input order, so that numbered names do not depend
    // on which file was read first.
    const AttachmentWriter::Written written =
        writer.write(pageFileName(item.file, position), result.out);
    result.out.clear();
    if (written.ok) {
      result.out = printableLine(written.path) + "\n";
    } else {
      result.err +=
          report.error(item.file + ": " + written.path + ": " + written.error);
      result.failed = true;
    }
  };
  return runBatch(batch, io, report, command);
}

int emlCommand(const BatchOptions& batch, const std::string& folder, bool force,
               Io& io, const Reporter& report) {
  const InputOptions& in = batch.inputs;
  if (folder.empty()) {
    if (in.files.size() != 1 || !in.folders.empty() || !in.lists.empty()) {
      const bool none =
          in.files.empty() && in.folders.empty() && in.lists.empty();
      io.err << report.error(
          none ? "no input file (give FILE; see --help)"
               : "eml writes one message to standard output; give -o DIR "
                 "for several");
      return kExitUsage;
    }
    const kivmsg::LoadResult loaded = kivmsg::load(in.files.front());
    if (!loaded.ok()) {
      io.err << report.error(in.files.front() + ": " + loaded.error);
      return kExitFailed;
    }
    for (const std::string& w : loaded.message->warnings) {
      io.err << report.warning(in.files.front() + ": " + w);
    }
    writeEmlTo(*loaded.message, io.out);  // run() reports a failed output
    return kExitOk;
  }
  AttachmentWriter writer(folder, force);
  std::string error;
  if (!writer.open(error)) {
    io.err << report.error(error);
    return kExitFailed;
  }
  BatchCommand command;
  command.job = [&](const std::string& file) {
    JobResult result;
    kivmsg::LoadResult loaded = kivmsg::load(file);
    if (!loaded.ok()) {
      result.err += report.error(file + ": " + loaded.error);
      result.failed = true;
      return result;
    }
    for (const std::string& w : loaded.message->warnings) {
      result.err += report.warning(file + ": " + w);
    }
    result.model = std::move(loaded.message);
    return result;
  };
  std::uint32_t position = 0;
  command.sink = [&](const Item& item, JobResult& result) {
    ++position;
    if (!result.model) {
      return;
    }
    // Written here, in input order, so that numbered names do not depend
    // on which file was read first; attachment data is read as it goes.
    const AttachmentWriter::Written written =
        writeEmlFile(writer, emlFileName(item.file, position), *result.model);
    result.model.reset();
    if (written.ok) {
      result.out = printableLine(written.path) + "\n";
    } else {
      result.err +=
          report.error(item.file + ": " + written.path + ": " + written.error);
      result.failed = true;
    }
  };
  return runBatch(batch, io, report, command);
}

int runCommand(int argc, const char* const* argv, Io& io) {
  CLI::App app(
      "Reads e-mail messages saved as Outlook .msg files: shows them, "
      "converts them to JSON, writes out their attachments and bodies, and "
      "lists the compound file they are stored in.",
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

  BatchOptions batch;

  CLI::App* show = app.add_subcommand(
      "show",
      "Print each message for reading: headers, body, attachments (with "
      "several files, each headed ==> FILE <==)");
  addBatchOptions(show, batch);

  JsonOptions jsonOptions;
  CLI::App* json = app.add_subcommand(
      "json",
      "Print one JSON object per file, a failed one included (JSON Lines; "
      "schema in cli/SCHEMA.md)");
  addBatchOptions(json, batch);
  json->add_flag("--with-data", jsonOptions.withData,
                 "Include each attachment's bytes, base64");

  std::string outputFolder = ".";
  bool force = false;
  CLI::App* extract = app.add_subcommand(
      "extract",
      "Write each message's attachments into DIR and print their paths "
      "(with several messages, each path followed by a tab and the message "
      "it came from)");
  addBatchOptions(extract, batch);
  extract
      ->add_option("-o,--output", outputFolder,
                   "Folder to write into (made when missing; default: the "
                   "current folder)")
      ->type_name("DIR");
  extract->add_flag("--force", force,
                    "Replace files that exist already (never written "
                    "through: a link is replaced, not followed)");

  bool bodyText = false;
  bool bodyHtml = false;
  bool bodyRtf = false;
  CLI::App* body = app.add_subcommand(
      "body",
      "Write one body of each message to standard output (with several "
      "files, each headed ==> FILE <==)");
  addBatchOptions(body, batch);
  body->get_option("--null")->description(
      "Names in --files-from lists end with NUL, not a line end (as "
      "find -print0 writes them), and each body ends with a NUL instead "
      "of being headed by its file's name (an empty one for a file "
      "that failed)");
  CLI::Option_group* kinds =
      body->add_option_group("kind", "Which body (give one)");
  kinds->add_flag("--text", bodyText, "The plain-text body, as UTF-8");
  kinds->add_flag("--html", bodyHtml, "The HTML body, as UTF-8");
  kinds->add_flag("--rtf", bodyRtf,
                  "The RTF body, decompressed (its CRC checked)");
  kinds->require_option(1);

  std::string htmlFolder;
  CLI::App* html = app.add_subcommand(
      "html",
      "Write each message as one self-contained HTML page for reading and "
      "printing (script never runs in it, nothing is fetched): to standard "
      "output, or with -o one NAME.html per message into DIR, printing the "
      "paths");
  addBatchOptions(html, batch);
  html->add_option("-o,--output", htmlFolder,
                   "Folder to write the pages into (made when missing); "
                   "needed for more than one message")
      ->type_name("DIR");
  html->add_flag("--force", force,
                 "Replace files that exist already (never written through)");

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

  std::string emlFolder;
  CLI::App* eml = app.add_subcommand(
      "eml",
      "Write each message as an Internet message (MIME, .eml): to standard "
      "output, or with -o one NAME.eml per message into DIR, printing the "
      "paths");
  addBatchOptions(eml, batch);
  eml->add_option("-o,--output", emlFolder,
                  "Folder to write the messages into (made when missing); "
                  "needed for more than one message")
      ->type_name("DIR");
  eml->add_flag("--force", force,
                "Replace files that exist already (never written through)");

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

  if (show->parsed()) {
    Headings headings(outStyle);
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      const Message m = loadMessage(file);
      if (openedOrReport(m, result, report)) {
        result.err += messageDiagnostics(m, report);
        result.out = showText(m, outStyle);
      }
      return result;
    };
    command.sink = [&](const Item& item, JobResult& result) {
      headings.head(item, result.out);
    };
    return runBatch(batch, io, report, command);
  }
  if (json->parsed()) {
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      nlohmann::ordered_json object;
      {
        const Message m = loadMessage(file);
        if (openedOrReport(m, result, report)) {
          result.err += messageDiagnostics(m, report);
        }
        object = messageJson(m, jsonOptions);
      }
      // The message is gone before its text is made: with --with-data the
      // two would hold the attachments twice over.
      result.out = jsonLine(object);
      object = nullptr;
      result.out += '\n';
      return result;
    };
    command.failureText = [](const std::string& file, const std::string& code,
                             const std::string& reason) {
      return jsonLine(failureJson(file, code, reason)) + "\n";
    };
    // With --with-data the base64 text sits in the object, then in the line
    // made from it, which grows by doubling as it is written: a 300 MB
    // attachment peaked at 2.9 times its file, and a line whose last growth
    // copies it whole would take up to 4.
    command.bytesPerFileByte = jsonOptions.withData ? 4 : 1;
    return runBatch(batch, io, report, command);
  }
  if (body->parsed()) {
    const BodyKind kind = bodyText   ? BodyKind::Text
                          : bodyHtml ? BodyKind::Html
                                     : BodyKind::Rtf;
    const bool nulEnded = batch.inputs.nulSeparated;
    Headings headings(outStyle);
    BatchCommand command;
    command.job = [&](const std::string& file) {
      return bodyJob(file, kind, report);
    };
    command.sink = [&](const Item& item, JobResult& result) {
      if (nulEnded) {
        result.out.push_back('\0');
      } else {
        headings.head(item, result.out);
      }
    };
    return runBatch(batch, io, report, command);
  }
  if (eml->parsed()) {
    return emlCommand(batch, emlFolder, force, io, report);
  }
  if (html->parsed()) {
    return htmlCommand(batch, htmlFolder, force, io, report);
  }
  if (extract->parsed()) {
    AttachmentWriter writer(outputFolder, force);
    std::string error;
    if (!writer.open(error)) {
      io.err << report.error(error);
      return kExitFailed;
    }
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      auto m = std::make_unique<Message>(loadMessage(file));
      if (openedOrReport(*m, result, report)) {
        result.err += messageDiagnostics(*m, report);
        result.message = std::move(m);
      }
      return result;
    };
    command.sink = [&](const Item& item, JobResult& result) {
      // Written here, in input order, so that numbering duplicates does
      // not depend on which file was read first.
      if (!result.message) {
        return;
      }
      const Message& m = *result.message;
      // Several messages share the folder: each path says whose it is.
      const std::string from =
          item.count > 1 ? "\t" + printableLine(m.file) : std::string();
      for (std::size_t i = 0; i < m.attachments.size(); ++i) {
        const Attachment& a = m.attachments[i];
        const std::string name = safeFileName(
            a.fileName, static_cast<std::uint32_t>(i + 1), a.mimeTag);
        const AttachmentWriter::Written written = writer.write(name, a.data);
        if (written.ok) {
          result.out += printableLine(written.path) + from + "\n";
        } else {
          result.err +=
              report.error(m.file + ": attachment " + std::to_string(i + 1) +
                           ": " + written.path + ": " + written.error);
          result.failed = true;
        }
      }
      result.message.reset();
    };
    return runBatch(batch, io, report, command);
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
