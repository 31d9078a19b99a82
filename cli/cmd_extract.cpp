#include <memory>

#include "cli/commands.h"
#include "cli/extract.h"
#include "cli/filenames.h"

namespace kivcli {
namespace {

struct ExtractOptions {
  BatchOptions batch;
  std::string folder = ".";
  bool force = false;
};

// The folder an embedded message's attachments go into: its subject, made
// safe; a subject's slashes are no path, and one of dots and spaces alone
// no name.
std::string folderNameFor(const kivmsg::Message& m, std::uint32_t position) {
  std::string name = m.subject;
  for (char& c : name) {
    if (c == '/' || c == '\\') {
      c = '_';
    }
  }
  if (name.find_first_not_of(". ") == std::string::npos) {
    name = "message-" + std::to_string(position);
  }
  return safeFileName(name, position, "");
}

// Whether writing out `m`'s attachments writes any file: a folder is made
// only for an embedded message that does.
bool holdsFiles(const kivmsg::Message& m) {
  for (const kivmsg::Attachment& a : m.attachments) {
    if (a.message ? holdsFiles(*a.message) : a.data.present()) {
      return true;
    }
  }
  return false;
}

// Writes the attachments of `m` through `writer`, those of an embedded
// message into a folder of its own. `from` ends each printed path (the
// message's file when several share the output folder); `within` numbers
// an embedded message's attachments under its own ("2.1" in diagnostics).
void writeAttachments(const kivmsg::Message& m, AttachmentWriter& writer,
                      const std::string& file, const std::string& within,
                      const std::string& from, const Reporter& report,
                      JobResult& result) {
  std::uint32_t position = 0;
  for (const kivmsg::Attachment& a : m.attachments) {
    ++position;
    const std::string which =
        file + ": attachment " + within + std::to_string(position);
    if (a.message) {
      // Written as a file of its own once it can be converted; until then
      // its attachments at least come out, and the user hears of it.
      const std::string skipped =
          which + " is an embedded message: skipped, not written as a file";
      if (!holdsFiles(*a.message)) {
        result.err += report.note(skipped);
        continue;
      }
      std::string path;
      std::string error;
      std::unique_ptr<AttachmentWriter> inner =
          writer.subfolder(folderNameFor(*a.message, position), path, error);
      if (!inner) {
        result.err += report.note(skipped);
        result.err += report.error(which + ": " + path + ": " + error);
        result.failed = true;
        continue;
      }
      result.err += report.note(skipped + "; its attachments go into " +
                                printableLine(path));
      writeAttachments(*a.message, *inner, file,
                       within + std::to_string(position) + ".", from, report,
                       result);
      continue;
    }
    if (!a.data.present()) {
      result.err += report.note(which +
                                " holds no data in the file (an attachment "
                                "by reference or an OLE object): skipped");
      continue;
    }
    const std::string name = safeFileName(a.fileName(), position, a.mimeTag);
    const AttachmentWriter::Written written = writer.write(name, a.data);
    if (written.ok) {
      result.out += printableLine(written.path) + from + "\n";
    } else {
      result.err +=
          report.error(which + ": " + written.path + ": " + written.error);
      result.failed = true;
    }
  }
}

}  // namespace

Runner addExtractCommand(CLI::App& app) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* extract = app.add_subcommand(
      "extract",
      "Write each message's attachments into DIR and print their paths "
      "(with several messages, each path followed by a tab and the message "
      "it came from); the attachments of an embedded message go into a "
      "folder named after its subject");
  addBatchOptions(extract, options->batch);
  extract
      ->add_option("-o,--output", options->folder,
                   "Folder to write into (made when missing; default: the "
                   "current folder)")
      ->type_name("DIR");
  extract->add_flag("--force", options->force,
                    "Replace files that exist already (never written "
                    "through: a link is replaced, not followed)");
  return [options](const Context& context) {
    AttachmentWriter writer(options->folder, options->force);
    std::string error;
    if (!writer.open(error)) {
      context.io.err << context.report.error(error);
      return kExitFailed;
    }
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      result.message = loadReported(file, context.report, result);
      return result;
    };
    command.sink = [&](const Item& item, JobResult& result) {
      // Written here, in input order, so that numbering duplicates does
      // not depend on which file was read first.
      if (!result.message) {
        return;
      }
      // Several messages share the folder: each path says whose it is.
      const std::string from =
          item.count > 1 ? "\t" + printableLine(item.file) : std::string();
      writeAttachments(*result.message, writer, item.file, "", from,
                       context.report, result);
      reportWarnings(item.file, *result.message, context.report, result);
      result.message.reset();
    };
    return runBatch(options->batch, context, command);
  };
}

}  // namespace kivcli
