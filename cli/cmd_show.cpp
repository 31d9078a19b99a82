#include <memory>

#include "cli/commands.h"
#include "cli/show.h"
#include "reader/bodies.h"

namespace kivcli {

Runner addShowCommand(CLI::App& app) {
  auto batch = std::make_shared<BatchOptions>();
  CLI::App* show = app.add_subcommand(
      "show",
      "Print each message for reading: headers, body, attachments (with "
      "several files, each headed ==> FILE <==); damage met on standard "
      "error");
  addBatchOptions(show, *batch);
  return [batch](const Context& context) {
    Headings headings(context.outStyle);
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      if (auto m = loadReported(file, context, result)) {
        const kivreader::Bodies bodies =
            kivreader::messageBodies(*m, kivreader::Shown::Text);
        result.out = showText(*m, bodies.text.text, context.outStyle);
        std::vector<kivreader::Warning> met;
        kivreader::addWarnings("/", bodies.warnings, met);
        reportWarnings(file, *m, context.report, result, met);
      }
      return result;
    };
    command.sink = [&](const Item& item, JobResult& result) {
      headings.head(item, result.out);
    };
    return runBatch(*batch, context, command);
  };
}

}  // namespace kivcli
