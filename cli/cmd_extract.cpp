#include <cerrno>
#include <memory>
#include <vector>

#include "cli/commands.h"
#include "cli/eml.h"
#include "cli/extract.h"
#include "cli/filenames.h"
#include "container/ssfunctions.h"
#include "kivmsg/reader_view.h"
#include "message/ascii.h"
#include "message/embedded_msg.h"

namespace kivcli {
namespace {

struct ExtractOptions : FolderOptions {
  std::string embedded = "eml";
};

// The name an embedded message is written under, without extension: its
// subject, else the attachment's name for reading (kivmsg::readingName,
// less a .msg ending), else message-N; slashes in a subject are no path, and a
// name of dots and spaces alone no name. Its file and the folder of its
// attachments share it, each made safe (filenames.h) on its own.
std::string embeddedBaseName(const kivmsg::Attachment& a,
                             std::uint32_t position) {
  const auto usable = [](const std::string& name) {
    return name.find_first_not_of(". ") != std::string::npos;
  };
  std::string name = a.message->subject;
  for (char& c : name) {
    if (c == '/' || c == '\\') {
      c = '_';
    }
  }
  if (!usable(name)) {
    // A file name: its last component counts, as for other attachments.
    name = kivmsg::readingName(a);
    if (name.size() > 4 && kivmsg::endsWithIgnoringAsciiCase(name, ".msg")) {
      name.resize(name.size() - 4);
    }
  }
  if (!usable(name)) {
    name = "message-" + std::to_string(position);
  }
  return name;
}

// The input's container once more, for the embedded messages written as
// .msg files: opened on the first one, through the file's path or on the
// bytes kept of an input read into memory.
class SourceStorage {
 public:
  // `bytes` are those kept of an input read into memory, empty for one read
  // through its path; the storage takes them over.
  SourceStorage(const std::string& file, std::string& bytes)
      : path(file), kept(bytes) {}
  // Null when it does not open.
  SSFUNCTIONS::Storage* get() {
    if (!tried) {
      tried = true;
      storage = kept.empty() ? std::make_unique<SSFUNCTIONS::Storage>(path)
                             : std::make_unique<SSFUNCTIONS::Storage>(
                                   SSFUNCTIONS::MemoryFile{std::move(kept)});
      if (!storage->open()) {
        storage.reset();
      }
    }
    return storage.get();
  }

 private:
  const std::string& path;
  std::string& kept;  // not owned: the job's result holds it
  bool tried = false;
  std::unique_ptr<SSFUNCTIONS::Storage> storage;
};

// The embedded message as a .msg of its own, its storage copied from the
// input's container.
AttachmentWriter::Written writeMsgFile(
    AttachmentWriter& writer, const std::string& safeName,
    SourceStorage& source, const std::vector<std::uint32_t>& numbers,
    const kivmsg::Message& message) {
  return writer.writeWith(safeName, [&](int fd) {
    SSFUNCTIONS::Storage* storage = source.get();
    if (storage == nullptr) {
      return EIO;
    }
    return kivmsg::writeEmbeddedMsg(*storage,
                                    kivmsg::embeddedStoragePath(numbers), fd,
                                    kivmsg::codePageToRecord(message));
  });
}

// Whether writing out `m`'s attachments writes any file (each embedded
// message does): a folder is made only for an embedded message that does.
bool holdsFiles(const kivmsg::Message& m) {
  for (const kivmsg::Attachment& a : m.attachments) {
    if (a.message || a.data.present()) {
      return true;
    }
  }
  return false;
}

// Writes the attachments of `m` through `writer`, those of an embedded
// message into a folder of its own. `from` ends each printed path (the
// message's file when several share the output folder); `within` numbers
// an embedded message's attachments under its own ("2.1" in diagnostics).
// `numbers` are those of the attachments that hold `m`, outermost first.
// What deriving the bodies of embedded messages met goes onto `met`.
void writeAttachments(const kivmsg::Message& m, AttachmentWriter& writer,
                      const std::string& file, SourceStorage& source,
                      const std::string& within,
                      const std::vector<std::uint32_t>& numbers,
                      const ExtractOptions& options, const std::string& from,
                      const Reporter& report, JobResult& result,
                      std::vector<kivreader::Warning>& met) {
  std::uint32_t position = 0;
  for (const kivmsg::Attachment& a : m.attachments) {
    ++position;
    const std::string which =
        file + ": attachment " + within + std::to_string(position);
    if (a.message) {
      const std::string base = embeddedBaseName(a, position);
      std::vector<std::uint32_t> inside = numbers;
      inside.push_back(a.number);
      const AttachmentWriter::Written written =
          options.embedded == "msg"
              ? writeMsgFile(writer, safeFileName(base + ".msg", position, ""),
                             source, inside, *a.message)
              : writeEmlFile(writer, safeFileName(base + ".eml", position, ""),
                             *a.message, kivmsg::embeddedStoragePath(inside),
                             met);
      reportWritten(written, which, from, report, result);
      // Its attachments come out as files too, beside the outer message's
      // but in a folder of their own: inside the .eml or .msg alone they
      // would stay out of reach of most programs.
      if (!holdsFiles(*a.message)) {
        continue;
      }
      std::string path;
      std::string error;
      std::unique_ptr<AttachmentWriter> inner =
          writer.subfolder(safeFileName(base, position, ""), path, error);
      if (!inner) {
        result.err += report.error(which + ": " + path + ": " + error);
        result.failed = true;
        continue;
      }
      writeAttachments(*a.message, *inner, file, source,
                       within + std::to_string(position) + ".", inside, options,
                       from, report, result, met);
      continue;
    }
    if (!a.data.present()) {
      result.err += report.note(which +
                                " holds no data in the file (an attachment "
                                "by reference or an OLE object): skipped");
      continue;
    }
    const std::string name =
        safeFileName(kivmsg::readingName(a), position, a.mimeTag);
    const AttachmentWriter::Written written = writer.write(name, a.data);
    reportWritten(written, which, from, report, result);
  }
}

}  // namespace

Runner addExtractCommand(CLI::App& app) {
  auto options = std::make_shared<ExtractOptions>();
  CLI::App* extract = app.add_subcommand(
      "extract",
      "Write each message's attachments into DIR and print their paths "
      "(with several messages, each path followed by a tab and the message "
      "it came from); an embedded message is written as SUBJECT.eml (or "
      "SUBJECT.msg with --embedded=msg), and its attachments go into a "
      "folder SUBJECT beside it as well");
  addFolderOptions(extract, *options,
                   "Folder to write into (made when missing; default: the "
                   "current folder)");
  extract
      ->add_option("--embedded", options->embedded,
                   "How embedded messages are written: eml (as Internet "
                   "messages; the default) or msg (as .msg files of their "
                   "own, their storage copied as it is)")
      ->check(CLI::IsMember({"eml", "msg"}))
      ->type_name("eml|msg");
  return [options](const Context& context) {
    if (!soundFolderUsage(*options, context, "extract", nullptr)) {
      return kExitUsage;
    }
    AttachmentWriter writer(options->folder.empty() ? "." : options->folder,
                            options->force);
    std::string error;
    if (!writer.open(error)) {
      context.io.err << context.report.error(error);
      return kExitFailed;
    }
    BatchCommand command;
    const bool msgFiles = options->embedded == "msg";
    command.job = [&](const std::string& file) {
      JobResult result;
      result.message = loadReported(file, context, result,
                                    msgFiles ? &result.inputBytes : nullptr);
      return result;
    };
    command.sink = [&](const Item& item, JobResult& result) {
      // Written here, in input order, so that numbering duplicates does
      // not depend on which file was read first.
      if (!result.message) {
        return;
      }
      // Several messages share the folder: each path says whose it is.
      const std::string from =
          item.count > 1 ? "\t" + printableLine(item.file) : std::string();
      SourceStorage source(item.file, result.inputBytes);
      std::vector<kivreader::Warning> met;
      writeAttachments(*result.message, writer, item.file, source, "", {},
                       *options, from, context.report, result, met);
      reportWarnings(item.file, *result.message, context.report, result, met);
      result.message.reset();
    };
    return runBatch(options->batch, context, command);
  };
}

}  // namespace kivcli
