#include <memory>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "cli/commands.h"
#include "cli/input_file.h"
#include "cli/listing.h"
#include "message/stream_copy.h"

namespace kivcli {
namespace {

int catCommand(const std::string& file, const std::string& path, Io& io,
               const Reporter& report) {
  const InputStorage opened = openInputStorage(file, io.in);
  if (!opened.storage) {
    io.err << report.error(file + ": " + opened.error);
    return kExitUsage;
  }
  SSFUNCTIONS::Storage& storage = *opened.storage;
  // A path may be typed as ls --json spells it or as the text listing
  // shows it (UTF-8, \xNN escapes, a leading control character).
  std::unique_ptr<SSFUNCTIONS::Stream> stream;
  bool storageFound = false;
  for (const std::string& lookup : typedPathCandidates(path)) {
    stream = std::make_unique<SSFUNCTIONS::Stream>(&storage, lookup);
    if (!stream->fail()) {
      break;
    }
    storageFound = storageFound || storage.isDirectory(lookup);
  }
  if (stream->fail()) {
    io.err << report.error(file + ": " + path +
                           (storageFound ? ": is a storage, not a stream"
                                         : ": no stream by that path"));
    return kExitFailed;
  }
  // Straight to the descriptor, so that a large stream is copied as it is
  // read (by the kernel, into a regular file) and never held.
  std::uint64_t delivered = 0;
  if (io.out.descriptor() >= 0 && io.out.flush()) {
    const int in =
        opened.inMemory ? -1 : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const kivmsg::CopyResult copied =
        kivmsg::copyStream(*stream->reader, in, io.out.descriptor());
    if (in >= 0) {
      ::close(in);
    }
    if (copied.error != 0) {
      io.out.error = copied.error;
      return kExitOk;  // run() reports it
    }
    delivered = copied.bytes;
  } else {
    delivered =
        readStream(*stream, [&](const unsigned char* p, std::uint32_t n) {
          io.out.write(std::string_view(reinterpret_cast<const char*>(p), n));
        });
  }
  // What was written is all there is to read; that it falls short of the
  // stream's size, or holds zeros for bytes the file lacks, is damage, and
  // said as every other command says it.
  std::string warnings;
  if (delivered < stream->size()) {
    warnings += report.warning(
        file + ": " + path + ": only " + std::to_string(delivered) +
        " of its " + std::to_string(stream->size()) + " bytes could be read");
  }
  for (const std::string& note : storage.notes()) {
    warnings += report.warning(file + ": /: " + note);
  }
  io.out.flush();
  io.err << warnings;
  return warnings.empty() ? kExitOk : kExitFailed;
}

struct CatOptions {
  std::string file;
  std::string path;
};

}  // namespace

Runner addCatCommand(CLI::App& app) {
  auto options = std::make_shared<CatOptions>();
  CLI::App* cat = app.add_subcommand(
      "cat", "Write the bytes of one stream to standard output");
  cat->add_option("file", options->file, "Message file (-: standard input)")
      ->required()
      ->type_name("FILE");
  cat->add_option("path", options->path,
                  "Stream path, such as /__substg1.0_0037001F, as ls or ls "
                  "--json spells it")
      ->required()
      ->type_name("PATH");
  return [options](const Context& context) {
    return catCommand(options->file, options->path, context.io, context.report);
  };
}

}  // namespace kivcli
