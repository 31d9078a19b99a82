#include <memory>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/eml.h"
#include "cli/extract.h"

namespace kivcli {
namespace {

// The one message straight to standard output: its attachments are read
// as they are encoded, so nothing of it is held in memory.
int toStandardOutput(const std::string& file,
                     const kivmime::EmlOptions& emlOptions,
                     const Context& context) {
  JobResult result;
  if (auto m = loadReported(file, context, result)) {
    std::vector<kivreader::Warning> met;
    // run() reports a failed output.
    writeEmlTo(*m, context.io.out, met, emlOptions);
    reportWarnings(file, *m, context.report, result, met);
  }
  context.io.err << result.err;
  return result.failed || result.warned ? kExitFailed : kExitOk;
}

struct EmlCommandOptions {
  FolderOptions folder;
  kivmime::EmlOptions eml;
};

}  // namespace

Runner addEmlCommand(CLI::App& app) {
  auto all = std::make_shared<EmlCommandOptions>();
  CLI::App* eml = app.add_subcommand(
      "eml",
      "Write each message as an Internet message (MIME, .eml): to standard "
      "output, or with -o one NAME.eml per message into DIR, printing the "
      "paths; damage met on standard error");
  addFolderOptions(eml, all->folder,
                   "Folder to write the .eml files into (made when missing); "
                   "needed for more than one message");
  eml->add_flag(
      "--keep-rtf", all->eml.keepRtf,
      "Also attach the RTF body, decompressed, as body.rtf "
      "(application/rtf) where a body is converted from RTF written in rich "
      "text; without it only the text and the HTML converted from it");
  return [all](const Context& context) {
    const FolderOptions& options = all->folder;
    const kivmime::EmlOptions& emlOptions = all->eml;
    const InputOptions& in = options.batch.inputs;
    const std::string& folder = options.folder;
    if (!soundFolderUsage(options, context, "eml", "one message")) {
      return kExitUsage;
    }
    // Before anything is read or made: without it nothing can be written.
    std::string error;
    if (!loadEmlModule(error)) {
      context.io.err << context.report.error(error);
      return kExitFailed;
    }
    if (folder.empty()) {
      return toStandardOutput(in.files.front(), emlOptions, context);
    }
    AttachmentWriter writer(folder, options.force);
    if (!writer.open(error)) {
      context.io.err << context.report.error(error);
      return kExitFailed;
    }
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      result.message = loadReported(file, context, result);
      return result;
    };
    std::uint32_t position = 0;
    command.sink = [&](const Item& item, JobResult& result) {
      ++position;
      if (!result.message) {
        return;
      }
      // Written here, in input order, so that numbered names do not depend
      // on which file was read first; attachment data is read as it goes.
      std::vector<kivreader::Warning> met;
      const AttachmentWriter::Written written =
          writeEmlFile(writer, emlFileName(item.file, position),
                       *result.message, "/", met, emlOptions);
      reportWritten(written, item.file, "", context.report, result);
      reportWarnings(item.file, *result.message, context.report, result, met);
      result.message.reset();
    };
    return runBatch(options.batch, context, command);
  };
}

}  // namespace kivcli
