/*
 * Lists one compound file's directory, as text lines or as one JSON array. The command fills
 * options shared with its runner, which opens the input and writes each row as listStorage() hands
 * it over. Unlike the batch commands it takes a single file and writes to the output itself, with
 * no JobResult in between.
 */
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/listing.h"
#include "cli/props.h"

namespace kivcli {
namespace {

int listCommand(const std::string& file, bool json, Io& io,
                const Reporter& report) {
  const InputStorage opened = openInputStorage(file, io.in);
  if (!opened.storage) {
    io.err << report.error(file + ": " + opened.error);
    return kExitUsage;
  }
  // Row by row: the listing of a large directory is never held whole.
  bool first = true;
  const bool complete = listStorage(*opened.storage, [&](const ListRow& row) {
    if (!json) {
      return io.out.write(listingLine(row));
    }
    // The separator goes before the row, so no row has to know whether it is the last: two rows
    // give "[" row "," row, and the closing bracket follows after the loop.
    const bool written = io.out.write(first ? "[" : ",") &&
                         io.out.write(jsonLine(listingRowJson(row)));
    first = false;
    return written;
  });
  // Runs for a listing cut short too, so the array is still closed. If no row came, the opening
  // bracket is still owed, hence "[]".
  if (json) {
    io.out.write(first ? "[]\n" : "]\n");
  }
  if (!complete) {
    io.err << report.warning(file +
                             ": listing cut short: its paths passed four "
                             "times the file's size");
  }
  return kExitOk;
}

struct LsOptions {
  std::string file;
  bool json = false;
};

}  // namespace

Runner addLsCommand(CLI::App& app) {
  auto options = std::make_shared<LsOptions>();
  CLI::App* ls = app.add_subcommand(
      "ls",
      "List the compound file: every storage and stream, with sizes (names "
      "as stored, a control character shown as \\xNN)");
  ls->add_option("file", options->file, "Message file (-: standard input)")
      ->required()
      ->type_name("FILE");
  ls->add_flag("--json", options->json,
               "One JSON array: [path, \"dir\"], [path, size, delivered, "
               "sha256] or [path, \"none\"] per entry, paths as the "
               "container names them");
  return [options](const Context& context) {
    return listCommand(options->file, options->json, context.io,
                       context.report);
  };
}

}  // namespace kivcli
