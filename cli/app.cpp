#include "cli/app.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/batch.h"
#include "cli/extract.h"
#include "cli/filenames.h"
#include "cli/inputs.h"
#include "cli/listing.h"
#include "cli/message.h"
#include "cli/render.h"
#include "cli/terminal.h"
#include "message/rtfcompressed.h"
#include "message/textcodec.h"

#ifndef KIVMSG_VERSION
#define KIVMSG_VERSION "unknown"
#endif

namespace kivcli {
namespace {

const char kExitStatuses[] =
    "Exit status: 0 when every input was read (and every attachment "
    "written), 1 when some input failed (each failure is reported on "
    "standard error), 2 on a usage error. ls and cat also exit 2 when the "
    "file does not open, and 1 when the path names no stream.\n";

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

// Gathers the inputs and runs `job` on each; `sink` sees the results in
// input order, before their texts are written. Returns the exit status.
int runBatch(const BatchOptions& options, Io& io, const Reporter& report,
             const std::function<JobResult(const std::string&)>& job,
             const std::function<void(const Item&, JobResult&)>& sink) {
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
  runInOrder(
      files.size(), options.jobs == 0 ? defaultJobs() : options.jobs,
      [&](std::size_t i) {
        JobResult result = job(files[i]);
        if (bar) {
          result.bytes = fileBytes(files[i]);
        }
        return result;
      },
      [&](std::size_t i, JobResult& result) {
        sink(Item{files[i], files.size()}, result);
        io.out << result.out;
        if (!result.err.empty()) {
          io.out.flush();  // keeps the two in step on a shared screen
          io.err << result.err;
        }
        failed = failed || result.failed;
      },
      bar ? &progress : nullptr);
  io.out.flush();
  return failed ? kExitFailed : kExitOk;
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
    io.out << jsonLine(listingJson(rows)) << '\n';
  } else {
    printListing(rows, io.out);
  }
  io.out.flush();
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
  std::string lookup = path;
  std::unique_ptr<SSFUNCTIONS::Stream> stream =
      std::make_unique<SSFUNCTIONS::Stream>(&storage, lookup);
  std::string latin1;
  // Names are 8-bit in the directory; a name typed as UTF-8 ("é") is
  // looked up again as those 8-bit characters.
  if (stream->fail() && kivmsg::utf8ToLatin1(path, latin1) && latin1 != path) {
    lookup = latin1;
    stream = std::make_unique<SSFUNCTIONS::Stream>(&storage, lookup);
  }
  if (stream->fail()) {
    io.err << report.error(file + ": " + path +
                           (storage.isDirectory(lookup)
                                ? ": is a storage, not a stream"
                                : ": no stream by that path"));
    return kExitFailed;
  }
  readStream(*stream, [&](const unsigned char* p, std::uint32_t n) {
    io.out.write(reinterpret_cast<const char*>(p), n);
  });
  io.out.flush();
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

}  // namespace

int run(int argc, const char* const* argv, Io& io) {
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
      "show", "Print each message for reading: headers, body, attachments");
  addBatchOptions(show, batch);

  JsonOptions jsonOptions;
  CLI::App* json = app.add_subcommand(
      "json",
      "Print one JSON object per file (JSON Lines; schema in cli/SCHEMA.md)");
  addBatchOptions(json, batch);
  json->add_flag("--with-data", jsonOptions.withData,
                 "Include each attachment's bytes, base64");

  std::string outputFolder = ".";
  bool force = false;
  CLI::App* extract = app.add_subcommand(
      "extract",
      "Write each message's attachments into DIR and print their paths");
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
      "body", "Write one body of each message to standard output");
  addBatchOptions(body, batch);
  CLI::Option_group* kinds =
      body->add_option_group("kind", "Which body (give one)");
  kinds->add_flag("--text", bodyText, "The plain-text body, as UTF-8");
  kinds->add_flag("--html", bodyHtml, "The HTML body, as UTF-8");
  kinds->add_flag("--rtf", bodyRtf,
                  "The RTF body, decompressed (its CRC checked)");
  kinds->require_option(1);

  std::string lsFile;
  bool lsJson = false;
  CLI::App* ls = app.add_subcommand(
      "ls", "List the compound file: every storage and stream, with sizes");
  ls->add_option("file", lsFile, "Message file")->required()->type_name("FILE");
  ls->add_flag("--json", lsJson,
               "One JSON array: [path, \"dir\"], [path, size, delivered, "
               "sha256] or [path, \"none\"] per entry");

  std::string catFile;
  std::string catPath;
  CLI::App* cat = app.add_subcommand(
      "cat", "Write the bytes of one stream to standard output");
  cat->add_option("file", catFile, "Message file")
      ->required()
      ->type_name("FILE");
  cat->add_option("path", catPath, "Stream path, such as /__substg1.0_0037001F")
      ->required()
      ->type_name("PATH");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, io.out, io.err);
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

  const auto nothing = [](const Item&, JobResult&) {};
  if (show->parsed()) {
    std::size_t shown = 0;
    return runBatch(
        batch, io, report,
        [&](const std::string& file) {
          JobResult result;
          const Message m = loadMessage(file);
          if (openedOrReport(m, result, report)) {
            result.err += messageDiagnostics(m, report);
            result.out = showText(m, outStyle);
          }
          return result;
        },
        [&](const Item& item, JobResult& result) {
          // With several files each message gets a heading line.
          if (result.out.empty()) {
            return;
          }
          if (item.count > 1) {
            result.out.insert(
                0,
                (shown > 0 ? "\n" : "") +
                    outStyle.bold("==> " + printableLine(item.file) + " <==") +
                    "\n");
          }
          ++shown;
        });
  }
  if (json->parsed()) {
    return runBatch(
        batch, io, report,
        [&](const std::string& file) {
          JobResult result;
          const Message m = loadMessage(file);
          if (openedOrReport(m, result, report)) {
            result.err += messageDiagnostics(m, report);
          }
          result.out = jsonLine(messageJson(m, jsonOptions)) + "\n";
          return result;
        },
        nothing);
  }
  if (body->parsed()) {
    const BodyKind kind = bodyText   ? BodyKind::Text
                          : bodyHtml ? BodyKind::Html
                                     : BodyKind::Rtf;
    return runBatch(
        batch, io, report,
        [&](const std::string& file) { return bodyJob(file, kind, report); },
        nothing);
  }
  if (extract->parsed()) {
    AttachmentWriter writer(outputFolder, force);
    std::string error;
    if (!writer.open(error)) {
      io.err << report.error(error);
      return kExitFailed;
    }
    return runBatch(
        batch, io, report,
        [&](const std::string& file) {
          JobResult result;
          auto m = std::make_unique<Message>(loadMessage(file));
          if (openedOrReport(*m, result, report)) {
            result.err += messageDiagnostics(*m, report);
            result.message = std::move(m);
          }
          return result;
        },
        [&](const Item&, JobResult& result) {
          // Written here, in input order, so that numbering duplicates
          // does not depend on which file was read first.
          if (!result.message) {
            return;
          }
          const Message& m = *result.message;
          for (std::size_t i = 0; i < m.attachments.size(); ++i) {
            const Attachment& a = m.attachments[i];
            const std::string name = safeFileName(
                a.fileName, static_cast<std::uint32_t>(i + 1), a.mimeTag);
            const AttachmentWriter::Written written =
                writer.write(name, a.data);
            if (written.ok) {
              result.out += printableLine(written.path) + "\n";
            } else {
              result.err += report.error(m.file + ": attachment " +
                                         std::to_string(i + 1) + ": " +
                                         written.path + ": " + written.error);
              result.failed = true;
            }
          }
          result.message.reset();
        });
  }
  return kExitUsage;
}

}  // namespace kivcli
