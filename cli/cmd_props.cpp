#include <memory>

#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/props.h"
#include "reader/message_json.h"

namespace kivcli {

using kivreader::failureJsonLine;
using kivreader::fileKeys;
using kivreader::JsonWriter;

Runner addPropsCommand(CLI::App& app) {
  auto batch = std::make_shared<BatchOptions>();
  auto json = std::make_shared<bool>(false);
  auto withData = std::make_shared<bool>(false);
  CLI::App* props = app.add_subcommand(
      "props",
      "Print every property of each message, its recipients and "
      "attachments, embedded messages nested: id, type, name, value (with "
      "several files, each headed ==> FILE <==); damage met on standard "
      "error");
  addBatchOptions(props, *batch);
  props->add_flag("--json", *json,
                  "One JSON object per file, every value whole (JSON Lines; "
                  "layout in cli/SCHEMA.md); damage met goes to standard "
                  "error");
  props->add_flag("--with-data", *withData,
                  "Include each attachment's bytes (hex in the listing, "
                  "base64 in JSON); without it they are not read");
  return [batch, json, withData](const Context& context) {
    Headings headings(context.outStyle);
    BatchCommand command;
    command.job = [&](const std::string& file) {
      JobResult result;
      kivmsg::LoadResult loaded = loadInput(file, context.io.in);
      if (!loaded.ok()) {
        result.err += context.report.error(file + ": " + loaded.error);
        result.failed = true;
        if (*json) {
          result.out = failureJsonLine(file, kivmsg::resultName(loaded.result),
                                       loaded.error, kPropsSchemaVersion) +
                       "\n";
        }
        return result;
      }
      const kivmsg::Message& m = *loaded.message;
      if (*json) {
        std::string line;
        JsonWriter w(line);
        w.beginObject();
        fileKeys(w, kPropsSchemaVersion, file, true);
        w.key("message");
        w.raw(jsonLine(propertiesJson(m, *withData)));
        w.endObject();
        result.out = line + "\n";
      } else {
        result.out = propertiesText(m, *withData);
      }
      reportWarnings(file, m, context.report, result);
      return result;
    };
    command.sink = [&](const Item& item, JobResult& result) {
      if (!*json) {
        headings.head(item, result.out);
      }
    };
    command.failureText = [&](const std::string& file, const std::string& code,
                              const std::string& reason) {
      return *json ? failureJsonLine(file, code, reason, kPropsSchemaVersion) +
                         "\n"
                   : std::string();
    };
    // With --with-data an attachment is held as bytes, then as base64 in
    // the object and in its line: as json --with-data holds it.
    command.bytesPerFileByte = *withData ? 4 : 1;
    return runBatch(*batch, context, command);
  };
}

}  // namespace kivcli
