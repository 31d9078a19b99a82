// kivmsg eml: one message to standard output, many into a folder with the
// attachment writer's rules (no overwriting unless asked, never through a
// link, numbered duplicates), and the exit statuses of the other commands.

#include "cli/eml.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "message/tags.h"
#include "testing/cfb_builder.h"
#include "testing/example_message.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"
#include "tests/message/msg_builder.h"

namespace kivcli {
namespace {

namespace fs = std::filesystem;
using clitest::runTool;
using clitest::TempDir;

std::string slurp(const fs::path& path) {
  // Binary, so that carriage returns reach the checks unchanged. A file that cannot be opened
  // reads as an empty string, which the searches for expected text then report.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// A copy of the example message at `path`.
void writeExample(const fs::path& path) {
  const kivtest::Bytes image = kivtest::exampleMessage();
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
}

TEST(EmlCommand, WritesOneMessageToStandardOutput) {
  kivtest::TempFile example(kivtest::exampleMessage());
  const clitest::Run run = runTool({"eml", example.path});
  EXPECT_EQ(0, run.status) << run.err;
  // The line ends are part of the search: the header must start a line and close with CR LF. A
  // doubled CR, looked for below, would mean that line ends had been converted twice.
  EXPECT_NE(std::string::npos, run.out.find("\r\nMIME-Version: 1.0\r\n"));
  EXPECT_NE(std::string::npos, run.out.find("Content-Disposition: attachment"));
  EXPECT_EQ(std::string::npos, run.out.find("\r\r"));
}

TEST(EmlCommand, RefusesWhatItCannotDo) {
  kivtest::TempFile example(kivtest::exampleMessage());
  kivtest::TempFile missing;
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  };
  // Status 2 stands for a command line that cannot be carried out, 1 for an input that failed. A
  // folder given with -r counts as several inputs, however many messages it holds.
  const Case cases[] = {
      {{"eml", example.path, example.path}, 2, "give -o DIR for several"},
      {{"eml"}, 2, "no input files"},
      {{"eml", "-r", "."}, 2, "give -o DIR"},
      {{"eml", "-o", "."}, 2, "no input files"},
      {{"eml", missing.path}, 1, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size());
    const clitest::Run run = runTool(c.args);
    EXPECT_EQ(c.status, run.status);
    EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    // Standard output may be redirected to a file, so a refusal must put nothing there.
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(EmlCommand, WritesIntoTheFolderOnlyAndNumbersDuplicates) {
  TempDir base;
  const fs::path in = fs::path(base.path) / "in";
  // Three inputs for three naming rules: a plain name, one that differs from it in case alone and
  // so counts as a duplicate, and one with nothing before its extension, which gets a numbered
  // name.
  writeExample(in / "a" / "Report.msg");
  writeExample(in / "b" / "report.MSG");
  writeExample(in / "c" / "..msg");
  const fs::path out = fs::path(base.path) / "out";
  fs::create_directories(out);
  const fs::path secret = fs::path(base.path) / "secret";
  std::ofstream(secret) << "secret";
  // The link sits at the name the first output wants and points outside the folder. Writing
  // through it would change `secret`, which is read again after both runs.
  fs::create_symlink(secret, out / "Report.eml");

  clitest::Run run =
      runTool({"eml", "--jobs", "3", "-r", in.string(), "-o", out.string()});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("exists already")) << run.err;
  EXPECT_EQ("secret", slurp(secret));

  // With --force the link itself is replaced by a regular file and its target stays as it was.
  run = runTool(
      {"eml", "--jobs", "3", "-r", in.string(), "-o", out.string(), "--force"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("secret", slurp(secret));
  EXPECT_FALSE(fs::is_symlink(out / "Report.eml"));
  // The paths are printed in input order although three jobs share the work, so the text can be
  // compared whole.
  const std::string expected = (out / "Report.eml").string() + "\n" +
                               (out / "report (2).eml").string() + "\n" +
                               (out / "attachment-3.eml").string() + "\n";
  // The folder walk sorts by path: a/, b/, c/.
  EXPECT_EQ(expected, run.out);
  // Exactly three entries means that no temporary or partial file stays behind. The count on
  // `base` below, for in, out and secret, shows that nothing was written beside the folder.
  std::size_t entries = 0;
  for (const auto& entry : fs::directory_iterator(out)) {
    ++entries;
    const std::string eml = slurp(entry.path());
    EXPECT_NE(std::string::npos, eml.find("MIME-Version: 1.0")) << entry.path();
  }
  EXPECT_EQ(3u, entries);
  EXPECT_EQ(3u,
            static_cast<std::size_t>(std::distance(
                fs::directory_iterator(base.path), fs::directory_iterator())));
}

// --keep-rtf reaches the writer on both ways out: standard output and -o.
TEST(EmlCommand, AttachesTheRtfBodyWhenAskedOnly) {
  kivtest::MsgBuilder b;
  // RTF is the only body this message has, so the multipart/alternative expected below without
  // --keep-rtf must be made from it; the option only adds the RTF itself as a part.
  b.streamValue("", kivmsg::kIdRtfCompressed, kivmsg::kTypeBinary,
                kivtest::compressedRtf("{\\rtf1\\ansi rich {\\b text}}"));
  kivtest::TempFile message(b.build());
  const std::string part = "Content-Type: application/rtf";
  clitest::Run run = runTool({"eml", message.path});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(std::string::npos, run.out.find(part));
  EXPECT_NE(std::string::npos, run.out.find("multipart/alternative"));
  run = runTool({"eml", "--keep-rtf", message.path});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find(part)) << run.out;
  TempDir out;
  run = runTool({"eml", "--keep-rtf", "-o", out.path, message.path});
  EXPECT_EQ(0, run.status) << run.err;
  // With -o, standard output carries the path of the file written, one to a line; the first line
  // is the file to look into.
  const std::string written = slurp(run.out.substr(0, run.out.find('\n')));
  EXPECT_NE(std::string::npos, written.find(part)) << written;
}

// A write that fails for good (past the file-size limit) ends the file at
// once with the reason and leaves nothing behind. In a child: the limit is
// the whole process's.
TEST(EmlCommand, GivesUpOnAWriteThatFailsForGood) {
  kivtest::CfbBuilder b;
  // One attachment of 1 MiB, far over the 4096 bytes the child may write, so the message cannot
  // fit whatever else it holds.
  b.addStream("/__attach_version1.0_#00000000/" + kivtest::prop("3701", "0102"),
              kivtest::Bytes(1u << 20, 'a'));
  kivtest::TempFile big(b.build());
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--force" : "plain");
    TempDir out;
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    // The child leaves through _exit on each path, so it runs neither the destructors of its
    // copies of the parent's objects nor the rest of the tests.
    if (child == 0) {
      ::alarm(20);  // a write retried for ever ends the child by signal
      ::signal(SIGXFSZ, SIG_IGN);
      // With SIGXFSZ ignored, a write past the limit fails with "File too large" instead of
      // killing the process. The limit is above zero, so a first part can reach the disk and there
      // is something to clean up.
      const struct rlimit limit = {4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      const kivmsg::LoadResult loaded = kivmsg::load(big.path);
      AttachmentWriter writer(out.path, replace);
      std::string error;
      // Status 3 keeps a failed set-up apart from the results of the write itself, which are 0, 1
      // and 2.
      if (!loaded.ok() || !writer.open(error)) {
        ::_exit(3);
      }
      std::vector<kivreader::Warning> met;
      const AttachmentWriter::Written w =
          writeEmlFile(writer, "big.eml", *loaded.message, "/", met);
      ::_exit(w.ok ? 1 : w.error == "File too large" ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    // A child ended by the alarm did not exit, so a write retried without end is reported here
    // with its signal number.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: written, 2: another reason";
    EXPECT_TRUE(fs::is_empty(out.path)) << "a part of the file is left";
  }
}

// The MIME conversion is a module found beside the tool: a tool that finds
// none, or one that is no module of its, says so with the path and the
// loader's words and fails as for any output it cannot write, and commands
// that write no MIME never look for it.
TEST(EmlCommand, SaysWhyWithoutItsModule) {
  kivtest::TempFile example(kivtest::exampleMessage());
  // An embedded message beside a file attachment.
  const std::string file = kivtest::attachment(0);
  // Number 1 in the file, but the tool counts attachments from 1 in its messages, hence
  // "attachment 2" in the text expected from extract.
  const std::string outer = kivtest::attachment(1);
  kivtest::MsgBuilder b;
  b.inlineValue(file, 0x3705, 0x0003, kivtest::le(1, 4))
      .streamValue(file, 0x3707, 0x001F, clitest::wide("notes.txt"))
      .streamValue(file, 0x3701, 0x0102, kivtest::Bytes(5, 'n'))
      .inlineValue(outer, 0x3705, 0x0003, kivtest::le(5, 4))
      .entry(outer, 0x3701000D, 0)
      .storage(kivtest::embedded(outer))
      .streamValue(kivtest::embedded(outer), 0x0037, 0x001F,
                   clitest::wide("Inner"));
  kivtest::TempFile withEmbedded(b.build());
  const std::string q = clitest::shellQuote(example.path);
  const std::string qEmbedded = clitest::shellQuote(withEmbedded.path);

  struct Case {
    const char* what;
    std::string module;  // what lies where the module belongs
  };
  const Case cases[] = {
      {"no module", ""},
      {"no shared object", KIVMSG_SOURCE_DIR "/README.md"},
      {"another module", KIVMSG_OTHER_MODULE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The tool is copied into an empty folder because it looks for the module relative to its own
    // place; there it finds just what the case puts down.
    const fs::path tool = fs::path(dir.path) / "bin" / "kivmsg";
    // KIVMSG_EML_MODULE is joined to the tool's folder, and the path is normalised to match the
    // text the tool prints, which is compared character by character.
    const std::string modulePath =
        (tool.parent_path() / KIVMSG_EML_MODULE).lexically_normal().string();
    fs::create_directories(tool.parent_path());
    fs::copy_file(KIVMSG_BINARY, tool);
    if (!c.module.empty()) {
      fs::create_directories(fs::path(modulePath).parent_path());
      fs::copy_file(c.module, modulePath);
    }
    // The text stops before the loader's own words, as these differ from case to case and between
    // systems.
    const std::string says =
        "cannot load the MIME conversion: " + modulePath + ": ";

    clitest::Run run = clitest::runProgramAt(tool.string(), "eml " + q);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find(says)) << run.err;
    EXPECT_TRUE(run.out.empty());

    const fs::path out = fs::path(dir.path) / "out";
    run = clitest::runProgramAt(
        tool.string(), "eml -o " + clitest::shellQuote(out.string()) + " " + q);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos, run.err.find(says)) << run.err;
    // The module must be loaded before the output folder is created, or a failed run would leave
    // an empty folder.
    EXPECT_FALSE(fs::exists(out)) << "a folder made for nothing";

    // extract needs it for embedded messages alone, and writes the rest.
    run = clitest::runProgramAt(
        tool.string(),
        "extract -o " + clitest::shellQuote(out.string()) + " " + qEmbedded);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(std::string::npos,
              run.err.find("attachment 2: Inner.eml: " + says))
        << run.err;
    // One attachment that cannot be converted makes the status 1 but does not stop the others from
    // being written.
    EXPECT_TRUE(fs::exists(out / "notes.txt"));
    EXPECT_FALSE(fs::exists(out / "Inner.eml"));

    // The module is still missing or wrong here, so status 0 shows that these commands never
    // needed it. With --embedded=msg the embedded message is written as a .msg file, without MIME.
    for (const std::string& args :
         {std::string("--version"), "json " + q, "html " + q,
          "extract --embedded=msg -o " +
              clitest::shellQuote((out / "msg").string()) + " " + qEmbedded}) {
      run = clitest::runProgramAt(tool.string(), args);
      EXPECT_EQ(0, run.status) << args << ": " << run.err;
    }
  }
}

TEST(EmlCommand, NamesEachFileAfterItsInput) {
  // Just the last extension is replaced, in whatever case it is written. The number is used only
  // when no name is left, as for "..msg", and a leading dash becomes an underscore, so that the
  // name cannot be taken for an option.
  EXPECT_EQ("Report.eml", emlFileName("/x/Report.msg", 1));
  EXPECT_EQ("archive.tar.eml", emlFileName("archive.tar.msg", 1));
  EXPECT_EQ("notes.eml", emlFileName("notes", 1));
  EXPECT_EQ("attachment-7.eml", emlFileName("/x/..msg", 7));
  EXPECT_EQ("_x.eml", emlFileName("-x.MSG", 1));
}

}  // namespace
}  // namespace kivcli
