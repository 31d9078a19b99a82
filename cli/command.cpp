#include "cli/command.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/input_file.h"

namespace kivcli {

using kivreader::gatherWarnings;
using kivreader::Warning;
namespace {

const char kNoInputs[] =
    "no input files (give FILE, -r DIR or --files-from LIST; see --help)";

// Estimated bytes an input holds besides those its file's size accounts
// for: the decoded record's own small parts, the result's texts.
constexpr std::uint64_t kInputOverheadBytes = 1u << 20;

std::uint64_t fileBytes(const std::string& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}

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

}  // namespace

std::string Reporter::error(const std::string& what) const {
  return "kivmsg: " + style.red("error:") + " " + printableLine(what) + "\n";
}

std::string Reporter::warning(const std::string& what) const {
  return "kivmsg: " + style.yellow("warning:") + " " + printableLine(what) +
         "\n";
}

std::string Reporter::note(const std::string& what) const {
  return "kivmsg: " + printableLine(what) + "\n";
}

void addBatchOptions(CLI::App* command, BatchOptions& options) {
  command
      ->add_option("files", options.inputs.files,
                   "Message files; - reads one from standard input")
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

void addFolderOptions(CLI::App* command, FolderOptions& options,
                      const std::string& folderHelp) {
  addBatchOptions(command, options.batch);
  command->add_option("-o,--output", options.folder, folderHelp)
      ->type_name("DIR");
  command->add_flag("--force", options.force,
                    "Replace files that exist already (never written "
                    "through: a link is replaced, not followed)");
}

bool soundFolderUsage(const FolderOptions& options, const Context& context,
                      const char* command, const char* toStandardOutput) {
  const InputOptions& in = options.batch.inputs;
  std::string error;
  if (in.files.empty() && in.folders.empty() && in.lists.empty()) {
    error = kNoInputs;
  } else if (toStandardOutput != nullptr && options.folder.empty() &&
             (in.files.size() != 1 || !in.folders.empty() ||
              !in.lists.empty())) {
    error = std::string(command) + " writes " + toStandardOutput +
            " to standard output; give -o DIR for several";
  }
  if (!error.empty()) {
    context.io.err << context.report.error(error);
  }
  return error.empty();
}

void reportWritten(const AttachmentWriter::Written& written,
                   const std::string& what, const std::string& suffix,
                   const Reporter& report, JobResult& result) {
  if (written.ok) {
    result.out += printableLine(written.path) + suffix + "\n";
  } else {
    result.err +=
        report.error(what + ": " + written.path + ": " + written.error);
    result.failed = true;
  }
}

int runBatch(const BatchOptions& options, const Context& context,
             const BatchCommand& command) {
  Io& io = context.io;
  const Reporter& report = context.report;
  const Inputs inputs = gatherInputs(options.inputs, io.in);
  const auto standardInputs =
      std::count(inputs.files.begin(), inputs.files.end(), kStandardInputName) +
      std::count(options.inputs.lists.begin(), options.inputs.lists.end(),
                 kStandardInputName);
  if (standardInputs > 1) {
    io.err << report.error(
        "standard input can be read only once, but \"-\" "
        "names it " +
        std::to_string(standardInputs) +
        " times (as a file or as --files-from -)");
    return kExitUsage;
  }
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
    io.err << report.error(kNoInputs);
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
  const unsigned threads = options.jobs == 0 ? defaultJobs() : options.jobs;
  MemoryBudget budget;
  // Only inputs read side by side share it: a serial run spares the look
  // at the machine's memory.
  if (threads > 1 && files.size() > 1) {
    budget.bytes = options.memory != 0 ? options.memory : defaultMemoryBudget();
  }
  // A file's size bounds what the reader keeps of it.
  budget.estimate = [&](std::size_t i) {
    return fileBytes(files[i]) * command.bytesPerFileByte + kInputOverheadBytes;
  };
  BatchCounts counts;
  runInOrder(
      files.size(), threads,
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
        failed = failed || result.failed || result.warned;
        ++counts.files;
        counts.failed += result.failed ? 1 : 0;
        counts.warned += result.warned && !result.failed ? 1 : 0;
        // Once standard output fails, reading more files helps no one.
        return !io.out.failed();
      },
      bar ? &progress : nullptr, budget);
  // A run cut short by its output has nothing to sum up.
  const std::string summary = batchSummary(counts);
  if (io.errIsTerminal && files.size() > 1 && !summary.empty() &&
      !io.out.failed()) {
    io.out.flush();
    io.err << report.note(summary);
  }
  return failed ? kExitFailed : kExitOk;
}

std::string batchSummary(const BatchCounts& counts) {
  if (counts.failed == 0 && counts.warned == 0) {
    return std::string();
  }
  return std::to_string(counts.files) + " files: " +
         std::to_string(counts.files - counts.failed - counts.warned) +
         " read, " + std::to_string(counts.failed) + " failed, " +
         std::to_string(counts.warned) + " with warnings";
}

void Headings::head(const Item& item, std::string& text) {
  if (text.empty() || item.count <= 1) {
    return;
  }
  text.insert(0, (shown > 0 ? "\n" : "") +
                     style.bold("==> " + printableLine(item.file) + " <==") +
                     "\n");
  ++shown;
}

std::string warningLines(const std::string& file,
                         const std::vector<Warning>& warnings,
                         const Reporter& report) {
  std::string out;
  for (const Warning& w : warnings) {
    out += report.warning(file + ": " + w.where + ": " + w.what);
  }
  return out;
}

std::unique_ptr<kivmsg::Message> loadReported(const std::string& file,
                                              const Context& context,
                                              JobResult& result,
                                              std::string* kept) {
  kivmsg::LoadResult loaded = loadInput(file, context.io.in, kept);
  if (!loaded.ok()) {
    result.err += context.report.error(file + ": " + loaded.error);
    result.failed = true;
    return nullptr;
  }
  return std::move(loaded.message);
}

void reportWarnings(const std::string& file, const kivmsg::Message& message,
                    const Reporter& report, JobResult& result,
                    const std::vector<Warning>& met) {
  const std::vector<Warning> warnings = gatherWarnings(message, met);
  if (!warnings.empty()) {
    result.err += warningLines(file, warnings, report);
    result.warned =
        result.warned ||
        std::any_of(warnings.begin(), warnings.end(), [](const Warning& w) {
          return kivmsg::warningIsDamage(w.kind);
        });
  }
}

}  // namespace kivcli
