// Messages read from standard input ("-") and from names that cannot be
// read by seeking (pipes, FIFOs, /dev/stdin): every command takes them as
// it takes a file, names them as given, and reads standard input once.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "cli/input_file.h"
#include "testing/example_message.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"
#include "tests/message/msg_builder.h"

namespace kivcli {
namespace {

namespace fs = std::filesystem;
using clitest::runTool;
using clitest::shellQuote;
using clitest::TempDir;

std::string text(const kivtest::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// A message with a file attachment and an embedded message.
kivtest::Bytes messageWithEmbedded() {
  const std::string file = kivtest::attachment(0);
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
  return b.build();
}

// ls and cat open the container themselves: the reason is that open's.
TEST(OpenInputStorage, SaysWhyAFileDidNotOpen) {
  TempDir dir;
  std::istringstream noInput;
  const InputStorage folder = openInputStorage(dir.path, noInput);
  EXPECT_EQ(nullptr, folder.storage);
  EXPECT_EQ("cannot open: Is a directory (CannotOpen)", folder.error);
  const InputStorage missing =
      openInputStorage(dir.path + "/none/x.msg", noInput);
  EXPECT_EQ(nullptr, missing.storage);
  EXPECT_EQ("cannot open: No such file or directory (CannotOpen)",
            missing.error);
}

TEST(StandardInput, EveryCommandReadsTheMessageFromDash) {
  const kivtest::Bytes example = kivtest::exampleMessage();
  kivtest::TempFile file(example);
  struct Case {
    std::vector<std::string> args;  // the file's place is "-"
    bool sameOutput;  // as for the file by its path (eml's boundaries vary)
  };
  const Case cases[] = {
      {{"show", "-"}, true},
      {{"props", "-"}, true},
      {{"props", "--json", "-"}, false},  // "file" differs
      {{"json", "-"}, false},
      {{"body", "--html", "-"}, true},
      {{"html", "-"}, true},
      {{"eml", "-"}, false},
      {{"ls", "-"}, true},
      {{"ls", "--json", "-"}, true},
      {{"cat", "-", "/__substg1.0_0037001F"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> byPath = c.args;
    for (std::string& a : byPath) {
      a = a == "-" ? file.path : a;
    }
    SCOPED_TRACE(c.args.front() + " " + c.args[1]);
    const clitest::Run fromFile = runTool(byPath);
    const clitest::Run fromInput = runTool(c.args, text(example));
    ASSERT_EQ(0, fromFile.status) << fromFile.err;
    EXPECT_EQ(0, fromInput.status) << fromInput.err;
    EXPECT_EQ("", fromInput.err);
    EXPECT_FALSE(fromInput.out.empty());
    if (c.sameOutput) {
      EXPECT_EQ(fromFile.out, fromInput.out);
    }
  }
  const nlohmann::json j =
      nlohmann::json::parse(runTool({"json", "-"}, text(example)).out);
  EXPECT_EQ("-", j["file"]);
  EXPECT_EQ("Meeting notes and quarterly figures", j["subject"]);
}

TEST(StandardInput, NamesItselfDashInEveryDiagnosticAndHeading) {
  kivtest::Bytes cut = kivtest::exampleMessage();
  cut.resize(6000);  // opens, with damage
  clitest::Run run = runTool({"show", "-"}, text(cut));
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(0u, run.err.find("kivmsg: warning: -: /: ")) << run.err;

  run = runTool({"json", "-"}, std::string(600, 'x'));
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "kivmsg: error: -: not a compound file: no OLE2 signature "
      "(BadSignature)\n",
      run.err);
  const nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ("-", j["file"]);
  EXPECT_EQ("BadSignature", j["error"]["code"]);

  kivtest::TempFile file(kivtest::exampleMessage());
  run = runTool({"body", "--text", "-", file.path},
                text(kivtest::exampleMessage()));
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, run.out.find("==> - <==\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("\n==> " + file.path + " <==\n"));
}

// Standard input can be read once: naming it twice, or as a message and as
// the list of names, is a usage error, before any message is read.
TEST(StandardInput, IsReadOnlyOnce) {
  kivtest::TempFile file(kivtest::exampleMessage());
  TempDir dir;
  const std::string list = dir.path + "/list";
  std::ofstream(list) << "-\n";
  const std::vector<std::string> cases[] = {
      {"show", "-", "-"},
      {"json", "-", "--files-from", "-"},
      {"json", "--files-from", "-", "--files-from", "-"},
      {"json", "-", "--files-from", list},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const clitest::Run run = runTool(args, file.path + "\n");
    EXPECT_EQ(2, run.status);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_NE(std::string::npos, run.err.find("can be read only once"))
        << run.err;
  }
  // A list may name it when nothing else reads it.
  const clitest::Run run =
      runTool({"json", "--files-from", list}, text(kivtest::exampleMessage()));
  EXPECT_EQ(0, run.status) << run.err;
}

// Files made from standard input's message are named after "stdin"; an
// embedded message written as .msg is copied from the bytes read, since
// standard input cannot be read again.
TEST(StandardInput, GivesItsOutputFilesANameAndItsBytesASecondLook) {
  const std::string example = text(kivtest::exampleMessage());
  TempDir out;
  clitest::Run run = runTool({"html", "-o", out.path, "-"}, example);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(out.path + "/stdin.html\n", run.out);
  run = runTool({"eml", "-o", out.path, "-"}, example);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(out.path + "/stdin.eml\n", run.out);
  EXPECT_NE(std::string::npos, slurp(fs::path(out.path) / "stdin.eml")
                                   .find("Meeting notes and quarterly"));

  const kivtest::Bytes embedded = messageWithEmbedded();
  kivtest::TempFile file(embedded);
  TempDir fromFile;
  TempDir fromInput;
  run = runTool({"extract", "--embedded=msg", "-o", fromFile.path, file.path});
  ASSERT_EQ(0, run.status) << run.err;
  run = runTool({"extract", "--embedded=msg", "-o", fromInput.path, "-"},
                text(embedded));
  EXPECT_EQ(0, run.status) << run.err;
  for (const char* name : {"notes.txt", "Inner.msg"}) {
    SCOPED_TRACE(name);
    const std::string expected = slurp(fs::path(fromFile.path) / name);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, slurp(fs::path(fromInput.path) / name));
  }
}

// A pipe named by a path, /dev/stdin or a FIFO, is read as a file is.
TEST(Pipes, AreReadAsTheFilesTheyCarry) {
  const std::string example = text(kivtest::exampleMessage());
  clitest::Run run = clitest::runProgramFed("json /dev/stdin", example);
  ASSERT_EQ(0, run.status) << run.err;
  nlohmann::json j = nlohmann::json::parse(run.out);
  EXPECT_EQ("/dev/stdin", j["file"]);
  EXPECT_EQ(true, j["ok"]);
  run = clitest::runProgramFed("cat /dev/stdin /__substg1.0_0037001F", example);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(70u, run.out.size());
  run = clitest::runProgramFed("show -", example);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, run.out.find("Subject:    Meeting notes")) << run.out;

  TempDir dir;
  const std::string fifo = dir.path + "/fifo.msg";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << example; });
  run = clitest::runProgram("json " + shellQuote(fifo));
  writer.join();
  ASSERT_EQ(0, run.status) << run.err;
  j = nlohmann::json::parse(run.out);
  EXPECT_EQ(fifo, j["file"]);
  EXPECT_EQ("Meeting notes and quarterly figures", j["subject"]);
}

TEST(ReadIntoMemory, TakesWhatCannotBeReadBySeeking) {
  kivtest::TempFile file(kivtest::exampleMessage());
  TempDir dir;
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  EXPECT_TRUE(readIntoMemory("-"));
  EXPECT_TRUE(readIntoMemory(fifo));
  EXPECT_TRUE(readIntoMemory("/dev/null"));
  EXPECT_FALSE(readIntoMemory(file.path));
  EXPECT_FALSE(readIntoMemory(dir.path));  // the load says it is a folder
  EXPECT_FALSE(readIntoMemory(dir.path + "/missing"));
}

TEST(ReadWhole, RefusesMoreThanItsLimitAndStopsAtWhatIsNoCompoundFile) {
  const std::string example = text(kivtest::exampleMessage());
  std::istringstream whole(example);
  InputBytes read = readWhole("-", whole, example.size());
  EXPECT_EQ("", read.error);
  EXPECT_EQ(example, read.bytes);

  std::istringstream tooLong(example);
  read = readWhole("-", tooLong, example.size() - 1);
  EXPECT_NE(std::string::npos,
            read.error.find("longer than " +
                            std::to_string(example.size() - 1) + " bytes"))
      << read.error;
  EXPECT_TRUE(read.bytes.empty());

  // An endless device: what follows the wrong signature is not read.
  const std::string noise(8 << 20, 'x');
  std::istringstream endless(noise);
  read = readWhole("-", endless, noise.size() / 2);
  EXPECT_EQ("", read.error);
  EXPECT_LT(read.bytes.size(), noise.size() / 2);
  EXPECT_EQ(kivmsg::OpenResult::BadSignature,
            kivmsg::loadBytes(read.bytes).result);

  read = readWhole("/dev/zero", endless, noise.size() / 2);
  EXPECT_EQ("", read.error);
  EXPECT_LT(read.bytes.size(), noise.size() / 2);
}

}  // namespace
}  // namespace kivcli
