// What every command of the tool shares: diagnostics, the options of a
// command over many files, and the batch run that reads them in parallel
// and hands results back in input order. A command lives in a file of its
// own and is registered in app.cpp's list with one line.

#ifndef KIVMSG_CLI_COMMAND_H_
#define KIVMSG_CLI_COMMAND_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "cli/app.h"
#include "cli/batch.h"
#include "cli/extract.h"
#include "cli/inputs.h"
#include "cli/terminal.h"
#include "kivmsg/message.h"
#include "reader/warnings.h"

namespace kivcli {

// Diagnostics: "kivmsg: error: x.msg: not a compound file (...)".
class Reporter {
 public:
  explicit Reporter(bool colour) { style.colour = colour; }
  std::string error(const std::string& what) const;
  std::string warning(const std::string& what) const;
  std::string note(const std::string& what) const;

 private:
  Style style;
};

// What a command gets once the arguments are parsed.
struct Context {
  Io& io;
  const Reporter& report;
  const Style& outStyle;  // for standard output
};

// Runs a parsed command; returns the exit status.
using Runner = std::function<int(const Context&)>;

struct BatchOptions {
  InputOptions inputs;
  unsigned jobs = 0;
  std::uint64_t memory = 0;  // 0: defaultMemoryBudget()
};

// FILE..., -r, --files-from, -0, --jobs, --memory.
void addBatchOptions(CLI::App* command, BatchOptions& options);

// The options of a command that writes files into a folder (html, eml,
// extract): its inputs, -o DIR and --force.
struct FolderOptions {
  BatchOptions batch;
  std::string folder;  // empty: none given
  bool force = false;
};

// addBatchOptions(), then -o DIR (`folderHelp` says what goes there) and
// --force.
void addFolderOptions(CLI::App* command, FolderOptions& options,
                      const std::string& folderHelp);

// Whether a folder command's usage is sound, checked before anything is
// made; if not, the error is on standard error. Naming no input at all is
// not, said as every command says it; nor, where `toStandardOutput` names
// what the command writes to standard output without -o DIR ("one page"),
// more than one input without -o.
bool soundFolderUsage(const FolderOptions& options, const Context& context,
                      const char* command, const char* toStandardOutput);

// What a folder command says of a file it wrote: its path on standard
// output, then `suffix`; or, said of `what`, why it could not be written,
// which fails the input.
void reportWritten(const AttachmentWriter::Written& written,
                   const std::string& what, const std::string& suffix,
                   const Reporter& report, JobResult& result);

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

// Gathers the inputs and runs the command on each. Returns the exit status
// (standard output's own failures aside: run() reports those). On a
// terminal (Io::errIsTerminal), a batch of several files in which any
// failed or warned ends with batchSummary's line on standard error.
int runBatch(const BatchOptions& options, const Context& context,
             const BatchCommand& command);

// How the files of a batch went.
struct BatchCounts {
  std::size_t files = 0;
  std::size_t failed = 0;  // JobResult::failed
  std::size_t warned = 0;  // JobResult::warned, and not failed
};

// "5000 files: 4990 read, 3 failed, 7 with warnings"; empty when every file
// was read whole.
std::string batchSummary(const BatchCounts& counts);

// With several inputs each text is headed by its file's name, as `head`
// heads them; inputs that print nothing get no heading.
class Headings {
 public:
  explicit Headings(const Style& outStyle) : style(outStyle) {}
  void head(const Item& item, std::string& text);

 private:
  const Style& style;
  std::size_t shown = 0;
};

// Loads `file` as loadInput() does ("-" from standard input). A file that
// does not open fills `result` (its error on standard error, `failed`) and
// gives null. `kept` as for loadInput().
std::unique_ptr<kivmsg::Message> loadReported(const std::string& file,
                                              const Context& context,
                                              JobResult& result,
                                              std::string* kept = nullptr);

// The damage met in `message`, its load and every attachment read since,
// with `met` making the command's output of it (gatherWarnings()), onto
// standard error, marking the result warned when there is any: exit
// status 1 says an input was not read whole. Called once the command has
// read what it prints.
void reportWarnings(const std::string& file, const kivmsg::Message& message,
                    const Reporter& report, JobResult& result,
                    const std::vector<kivreader::Warning>& met = {});

// The warnings of a loaded message as diagnostic lines, one each:
// "kivmsg: warning: FILE: WHERE: WHAT".
std::string warningLines(const std::string& file,
                         const std::vector<kivreader::Warning>& warnings,
                         const Reporter& report);

}  // namespace kivcli

#endif  // KIVMSG_CLI_COMMAND_H_
