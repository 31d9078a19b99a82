#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "reader/bodies.h"

namespace kivcli {
namespace {

// Readable: what `show` prints, the kind given when none is asked for.
enum class BodyKind { Readable, Text, Html, Rtf };

JobResult bodyJob(const std::string& file, BodyKind kind,
                  const Context& context) {
  const Reporter& report = context.report;
  JobResult result;
  const std::unique_ptr<kivmsg::Message> m =
      loadReported(file, context, result);
  if (!m) {
    return result;
  }
  std::vector<kivreader::Warning> met;
  const char* missing = nullptr;
  if (kind == BodyKind::Rtf) {
    std::optional<kivreader::DecompressedRtf> rtf =
        kivreader::decompressedRtf(*m);
    if (!rtf) {
      missing = "RTF body";
    } else {
      kivreader::addWarnings("/", rtf->warnings, met);
      if (rtf->rtf.empty() && !met.empty()) {
        missing = "RTF body that can be read";
      }
      result.out.assign(rtf->rtf.begin(), rtf->rtf.end());
    }
  } else {
    kivreader::Bodies bodies = kivreader::messageBodies(
        *m, kind == BodyKind::Html ? kivreader::Shown::Both
                                   : kivreader::Shown::Text);
    kivreader::addWarnings("/", bodies.warnings, met);
    kivreader::Body& body = kind == BodyKind::Html ? bodies.html : bodies.text;
    // Readable is as show prints it: a contact or a task often has no body
    // at all, which is no failure of the file.
    if (kind != BodyKind::Readable &&
        body.source == kivreader::BodySource::None) {
      missing = kind == BodyKind::Html ? "HTML body" : "plain-text body";
    }
    result.out = std::move(body.text);
  }
  reportWarnings(file, *m, report, result, met);
  if (missing != nullptr) {
    result.err +=
        report.error(file + ": the message has no " + std::string(missing));
    result.failed = true;
  }
  return result;
}

struct BodyOptions {
  BatchOptions batch;
  bool text = false;
  bool html = false;
  bool rtf = false;
};

}  // namespace

Runner addBodyCommand(CLI::App& app) {
  auto options = std::make_shared<BodyOptions>();
  CLI::App* body = app.add_subcommand(
      "body",
      "Write one body of each message to standard output (with several "
      "files, each headed ==> FILE <==)");
  addBatchOptions(body, options->batch);
  body->get_option("--null")->description(
      "Names in --files-from lists end with NUL, not a line end (as "
      "find -print0 writes them), and each body ends with a NUL instead "
      "of being headed by its file's name (an empty one for a file "
      "that failed)");
  CLI::Option_group* kinds =
      body->add_option_group("kind",
                             "Which body (at most one; without any, the "
                             "one that show prints, which is --text's, and "
                             "a message without one is no failure)");
  kinds->add_flag("--text", options->text,
                  "The plain-text body, as UTF-8; where the message stores "
                  "none, its HTML body as text, else the text its RTF body "
                  "holds or renders to");
  kinds->add_flag("--html", options->html,
                  "The HTML body, as UTF-8; where the message stores none, "
                  "the HTML its RTF body was made from, else its RTF body "
                  "converted to HTML where it is written in rich text");
  kinds->add_flag("--rtf", options->rtf,
                  "The RTF body, decompressed (its CRC checked: damage is "
                  "a warning, and what it decodes to is still written)");
  kinds->require_option(0, 1);
  return [options](const Context& context) {
    const BodyKind kind = options->text   ? BodyKind::Text
                          : options->html ? BodyKind::Html
                          : options->rtf  ? BodyKind::Rtf
                                          : BodyKind::Readable;
    const bool nulEnded = options->batch.inputs.nulSeparated;
    Headings headings(context.outStyle);
    BatchCommand command;
    command.job = [&](const std::string& file) {
      return bodyJob(file, kind, context);
    };
    command.sink = [&](const Item& item, JobResult& result) {
      if (nulEnded) {
        result.out.push_back('\0');
      } else {
        headings.head(item, result.out);
      }
    };
    return runBatch(options->batch, context, command);
  };
}

}  // namespace kivcli
