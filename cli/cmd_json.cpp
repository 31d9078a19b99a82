#include <memory>

#include "cli/commands.h"
#include "cli/input_file.h"
#include "reader/message_json.h"

namespace kivcli {

using kivreader::failureJsonLine;
using kivreader::fileJsonLine;
using kivreader::JsonOptions;

Runner addJsonCommand(CLI::App& app) {
  auto batch = std::make_shared<BatchOptions>();
  auto options = std::make_shared<JsonOptions>();
  CLI::App* json = app.add_subcommand(
      "json",
      "Print one JSON object per file, a failed one included (JSON Lines; "
      "schema in cli/SCHEMA.md); damage met is in its \"warnings\" and on "
      "standard error");
  addBatchOptions(json, *batch);
  json->add_flag("--with-data", options->withData,
                 "Include each attachment's bytes, base64");
  return [batch, options](const Context& context) {
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      kivmsg::LoadResult loaded = loadInput(file, context.io.in);
      if (!loaded.ok()) {
        result.err += context.report.error(file + ": " + loaded.error);
        result.failed = true;
        result.out = failureJsonLine(file, kivmsg::resultName(loaded.result),
                                     loaded.error) +
                     "\n";
        return result;
      }
      std::vector<kivreader::Warning> met;
      result.out = fileJsonLine(file, *loaded.message, *options, met);
      result.out += '\n';
      // After the line, whose data reads (--with-data) may meet damage.
      reportWarnings(file, *loaded.message, context.report, result, met);
      return result;
    };
    command.failureText = [](const std::string& file, const std::string& code,
                             const std::string& reason) {
      return failureJsonLine(file, code, reason) + "\n";
    };
    // With --with-data the line holds each attachment as base64, 4/3 of its
    // bytes, read into it piece by piece (a 300 MB attachment peaked at 1.4
    // times its file); twice the file leaves room for the rest.
    command.bytesPerFileByte = options->withData ? 2 : 1;
    return runBatch(*batch, context, command);
  };
}

}  // namespace kivcli
