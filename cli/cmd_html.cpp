#include <memory>

#include "cli/commands.h"
#include "cli/extract.h"
#include "cli/filenames.h"
#include "cli/input_file.h"
#include "reader/page.h"

namespace kivcli {

using kivreader::messagePage;
namespace {

// The name a page of input `file` gets in an output folder: its name with
// .html in place of .msg, made safe (filenames.h).
std::string pageFileName(const std::string& file, std::uint32_t position) {
  std::string stem = inputBaseName(file);
  const std::size_t dot = stem.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem.erase(dot);
  }
  return safeFileName(stem + ".html", position, "text/html");
}

}  // namespace

Runner addHtmlCommand(CLI::App& app) {
  auto options = std::make_shared<FolderOptions>();
  CLI::App* html = app.add_subcommand(
      "html",
      "Write each message as one self-contained HTML page for reading and "
      "printing (script never runs in it, nothing is fetched): to standard "
      "output, or with -o one NAME.html per message into DIR, printing the "
      "paths; damage met on standard error");
  addFolderOptions(html, *options,
                   "Folder to write the pages into (made when missing); "
                   "needed for more than one message");
  return [options](const Context& context) {
    const std::string& folder = options->folder;
    if (!soundFolderUsage(*options, context, "html", "one page")) {
      return kExitUsage;
    }
    AttachmentWriter writer(folder.empty() ? "." : folder, options->force);
    std::string error;
    if (!folder.empty() && !writer.open(error)) {
      context.io.err << context.report.error(error);
      return kExitFailed;
    }
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      if (auto m = loadReported(file, context, result)) {
        // The page reads the data of the images it shows inline: what that
        // met is reported with the rest.
        kivreader::MessagePage page = messagePage(*m);
        result.out = std::move(page.html);
        std::vector<kivreader::Warning> met;
        kivreader::addWarnings("/", page.warnings, met);
        reportWarnings(file, *m, context.report, result, met);
      }
      return result;
    };
    std::uint32_t position = 0;
    command.sink = [&](const Item& item, JobResult& result) {
      ++position;
      if (folder.empty() || result.out.empty()) {
        return;
      }
      // Written here, in input order, so that numbered names do not depend
      // on which file was read first.
      const AttachmentWriter::Written written =
          writer.write(pageFileName(item.file, position), result.out);
      result.out.clear();
      reportWritten(written, item.file, "", context.report, result);
    };
    return runBatch(options->batch, context, command);
  };
}

}  // namespace kivcli
