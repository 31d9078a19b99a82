// The commands as a user runs them: exit statuses of the program itself,
// and what ls, cat, show, json and body print on fixture-built messages.

#include "cli/app.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/listing.h"
#include "convert/rtfhtml.h"
#include "testing/cfb_builder.h"
#include "testing/example_message.h"
#include "testing/failing_allocator.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"
#include "tests/message/msg_builder.h"

namespace kivcli {
namespace {

using clitest::runProgram;
using clitest::runTool;
using clitest::shellQuote;
using clitest::wide;
using kivtest::bytes;
using kivtest::CfbBuilder;
using kivtest::prop;
using kivtest::storedRtf;
using kivtest::TempFile;

// The rows the listing hands on, and whether it ran to its end.
std::vector<ListRow> rowsOf(SSFUNCTIONS::Storage& storage,
                            bool* complete = nullptr) {
  std::vector<ListRow> rows;
  const bool ended = listStorage(storage, [&](const ListRow& row) {
    rows.push_back(row);
    return true;
  });
  if (complete != nullptr) {
    *complete = ended;
  }
  return rows;
}

std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

TEST(Program, ExitsWithTheDocumentedStatuses) {
  TempFile good(kivtest::exampleMessage());
  TempFile notCfb(bytes(std::string(2048, 'x')));
  TempFile missing;
  const std::string g = shellQuote(good.path);
  const std::string n = shellQuote(notCfb.path);
  const std::string m = shellQuote(missing.path);
  struct Case {
    std::string arguments;
    int status;
  };
  const Case cases[] = {
      {"--help", 0},
      {"--version", 0},
      {"show --help", 0},
      {"", 2},       // no command
      {"bogus", 2},  // no such command
      {"show --no-such-option " + g, 2},
      {"show", 2},                         // no input files
      {"json --files-from /dev/null", 0},  // an empty list is no mistake
      {"body " + g, 0},                    // the body show prints
      {"body --text --html " + g, 2},
      {"json --jobs -1 " + g, 2},
      {"json --memory lots " + g, 2},
      {"json --memory 64M " + g, 0},
      {"shw " + g, 2},  // names the nearest command
      {"ls " + m, 2},   // ls and cat: does not open
      {"ls --json " + n, 2},
      {"cat " + m + " /x", 2},
      {"cat " + g + " /no-such-stream", 1},
      {"cat " + g + " /__recip_version1.0_#00000000", 1},  // a storage
      {"ls " + g, 0},
      {"cat " + g + " /" + prop("0037", "001F"), 0},
      {"show " + g, 0},
      {"show " + g + " " + m, 1},  // one input failed
      {"json " + n, 1},
      {"json -r " + shellQuote(missing.path), 1},
      {"body --rtf " + g, 1},  // the example has no RTF body
      {"body --text " + g, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const clitest::Run run = runProgram(c.arguments);
    EXPECT_EQ(c.status, run.status) << run.err;
    if (c.status == 2 && c.arguments.rfind("ls", 0) != 0 &&
        c.arguments.rfind("cat", 0) != 0) {
      EXPECT_TRUE(run.out.empty() || c.arguments.empty()) << run.out;
    }
  }
}

TEST(Program, NamesTheNearestCommandToAnUnknownOne) {
  const struct {
    const char* typed;
    const char* meant;
  } cases[] = {{"shw", "show"}, {"jsno", "json"}, {"extarct", "extract"},
               {"bdy", "body"}, {"sl", "ls"},     {"ct", "cat"},
               {"mel", "eml"},  {"hmtl", "html"}, {"--color", "show"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // After --color's value the next word is the command.
    const std::string arguments = std::string(c.typed) == "--color"
                                      ? "--color never shwo x.msg"
                                      : std::string(c.typed) + " x.msg";
    const clitest::Run run = runProgram(arguments);
    EXPECT_EQ(2, run.status);
    EXPECT_NE(std::string::npos,
              run.err.find(std::string("the nearest is \"") + c.meant + "\""))
        << run.err;
    EXPECT_NE(std::string::npos, run.err.find("unknown command")) << run.err;
  }
}

// Only the command named is made for CLI11: help asked before any command
// still lists every one, and --version wins over a word that names none.
TEST(Program, HelpListsEveryCommandWhateverFollows) {
  const std::vector<std::vector<std::string>> helps = {
      {"--help"}, {"--color", "never", "-h"}, {"--color=never", "--help"}};
  for (const auto& args : helps) {
    SCOPED_TRACE(args.back());
    const clitest::Run run = runTool(args);
    EXPECT_EQ(0, run.status) << run.err;
    for (const char* command : {"show", "json", "props", "extract", "body",
                                "html", "eml", "ls", "cat"}) {
      EXPECT_NE(std::string::npos,
                run.out.find(std::string("\n  ") + command + " "))
          << command;
    }
  }
  const clitest::Run run = runTool({"--version", "shw"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, run.out.rfind("kivmsg ", 0)) << run.out;
}

// The commands, each on the example message, as the writes tests run them.
std::vector<std::vector<std::string>> everyCommand(const std::string& file,
                                                   const std::string& dir) {
  return {{"show", file},
          {"json", file},
          {"json", "--with-data", file},
          {"body", "--text", file},
          {"props", "--json", file},
          {"html", file},
          {"extract", "-o", dir, file},
          {"eml", file},
          {"eml", "-o", dir, file},
          {"ls", file},
          {"ls", "--json", file},
          {"cat", file, "/" + prop("1000", "001F")},
          {"--help"}};
}

TEST(Program, FailsWhenStandardOutputCannotBeWritten) {
  TempFile example(kivtest::exampleMessage());
  clitest::TempDir dir;
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  for (const auto& args : everyCommand(example.path, dir.path)) {
    SCOPED_TRACE(args.front() + " " + args[1 % args.size()]);
    const clitest::ChildRun run = clitest::runChild(args, full);
    EXPECT_EQ(1, run.status);
    EXPECT_NE(
        std::string::npos,
        run.err.find("kivmsg: error: standard output: No space left on device"))
        << run.err;
  }
  ::close(full);

  // A file-size limit: the JSON lines would pass it.
  clitest::TempDir outDir;
  const std::string outPath = outDir.path + "/out.jsonl";
  const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  const clitest::ChildRun limited = clitest::runChild(
      {"json", "--with-data", example.path, example.path}, out, 4096);
  ::close(out);
  EXPECT_EQ(1, limited.status);
  EXPECT_NE(std::string::npos,
            limited.err.find("standard output: File too large"))
      << limited.err;
  EXPECT_LE(std::filesystem::file_size(outPath), 4096u);
}

// A sanitizer reserves more address space than any such limit allows.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVMSG_TEST_SANITIZED 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KIVMSG_TEST_SANITIZED 1
#endif
#ifndef KIVMSG_TEST_SANITIZED
// The tool's heap takes a large first step where memory allows: under a
// limit that leaves no room for it, as under a generous one, every command
// still does its work.
TEST(Program, DoesItsWorkUnderALimitOnItsMemory) {
  TempFile example(kivtest::exampleMessage());
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  for (const std::uint64_t limit :
       {std::uint64_t(48) << 20, std::uint64_t(2) << 30}) {
    clitest::TempDir dir;
    for (const auto& args : everyCommand(example.path, dir.path)) {
      if (args[0] == "eml" && args.size() > 2) {
        continue;  // writes where extract already did
      }
      SCOPED_TRACE(std::to_string(limit >> 20) + " MiB: " + args.front() + " " +
                   args[1 % args.size()]);
      const clitest::ChildRun run = clitest::runChild(args, null, 0, {}, limit);
      EXPECT_EQ(0, run.status) << run.err;
    }
  }
  ::close(null);
}
#endif

TEST(Program, StopsAtAFailedWriteAndQuietlyAtAClosedPipe) {
  // Enough lines to pass the output's buffer, then a file that does not
  // open: a run that went on after the failed write would report it.
  TempFile example(kivtest::exampleMessage());
  TempFile missing;
  std::vector<std::string> args = {"json", "--with-data", "--jobs", "4"};
  for (int i = 0; i < 40; ++i) {
    args.push_back(example.path);
  }
  args.push_back(missing.path);
  for (const bool pipeOut : {false, true}) {
    SCOPED_TRACE(pipeOut ? "closed pipe" : "/dev/full");
    int fd = -1;
    if (pipeOut) {
      int ends[2];
      ASSERT_EQ(0, ::pipe(ends));
      ::close(ends[0]);
      fd = ends[1];
    } else {
      fd = ::open("/dev/full", O_WRONLY);
    }
    const clitest::ChildRun run = clitest::runChild(args, fd);
    ::close(fd);
    EXPECT_EQ(1, run.status) << "signal " << run.signal;
    EXPECT_EQ(std::string::npos, run.err.find(missing.path)) << run.err;
    EXPECT_EQ(!pipeOut, run.err.find("error:") != std::string::npos) << run.err;
  }
}

TEST(Json, GivesEveryInputItsLineWhenMemoryRunsOut) {
  // One message's attachment needs a block the allocator refuses, once its
  // data is read: with --with-data.
  CfbBuilder b;
  b.addStream("/__attach_version1.0_#00000000/" + prop("3701", "0102"),
              kivtest::Bytes(2u << 20, 'a'));
  TempFile big(b.build());
  TempFile example(kivtest::exampleMessage());
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    clitest::Run run;
    {
      kivtest::AllocationLimit limit(1u << 20);
      run = runTool({"json", "--with-data", "--jobs", jobs, big.path,
                     example.path, big.path, example.path});
    }
    EXPECT_EQ(1, run.status);
    const std::vector<nlohmann::json> lines = jsonLines(run.out);
    ASSERT_EQ(4u, lines.size()) << run.out;
    for (std::size_t i = 0; i < 4; ++i) {
      const nlohmann::json& j = lines[i];
      EXPECT_EQ(i % 2 == 0 ? big.path : example.path, j["file"]);
      EXPECT_EQ(i % 2 != 0, j["ok"].get<bool>()) << j;
      if (i % 2 == 0) {
        EXPECT_EQ("OutOfMemory", j["error"]["code"]);
      }
    }
    EXPECT_NE(std::string::npos,
              run.err.find("kivmsg: error: " + big.path + ": out of memory"))
        << run.err;
  }
}

TEST(Program, ReadsNoAttachmentBytesItDoesNotPrint) {
  // Under the same limit the commands that print no attachment bytes read
  // the file whole: its 2 MiB of data stay on disk.
  CfbBuilder b;
  b.addStream("/__attach_version1.0_#00000000/" + prop("3701", "0102"),
              kivtest::Bytes(2u << 20, 'a'));
  TempFile big(b.build());
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"json", big.path},
        std::vector<std::string>{"show", big.path},
        std::vector<std::string>{"props", big.path},
        std::vector<std::string>{"props", "--json", big.path}}) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    clitest::Run run;
    {
      kivtest::AllocationLimit limit(1u << 20);
      run = runTool(args);
    }
    EXPECT_EQ(0, run.status) << run.err;
    // Neither the bytes ("aaa") as base64 or hex, nor a sign of their loss.
    EXPECT_EQ(std::string::npos, run.out.find("YWFh")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("616161")) << run.out;
  }
}

TEST(Program, HoldsBackFilesPastTheMemoryBudget) {
  // Eight inputs that each hold some 40 MB while read: eight jobs at once
  // would hold them all, a budget of 1 KiB lets one run at a time. Freed
  // blocks go back at once, sanitizer or not.
  CfbBuilder b;
  b.addStream("/__attach_version1.0_#00000000/" + prop("3701", "0102"),
              kivtest::Bytes(8u << 20, 'a'));
  TempFile big(b.build());
  const std::vector<std::string> environment = {
      "ASAN_OPTIONS=" +
      std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS")
                                              : "") +
      ":quarantine_size_mb=0"};
  const int null = ::open("/dev/null", O_WRONLY);
  const clitest::ChildRun one = clitest::runChild(
      {"json", "--with-data", "--jobs", "1", big.path}, null, 0, environment);
  std::vector<std::string> args = {"json", "--with-data", "--jobs",
                                   "8",    "--memory",    "1K"};
  args.insert(args.end(), 8, big.path);
  const clitest::ChildRun eight = clitest::runChild(args, null, 0, environment);
  ::close(null);
  ASSERT_EQ(0, one.status) << one.err;
  ASSERT_EQ(0, eight.status) << eight.err;
  EXPECT_LT(eight.peakKiB, one.peakKiB * 3 / 2)
      << "one file: " << one.peakKiB << " KiB";
}

TEST(Program, NamesTheFileAndTheResultWhenAFileDoesNotOpen) {
  TempFile notCfb(bytes(std::string(2048, 'x')));
  const clitest::Run run = runProgram("ls " + shellQuote(notCfb.path));
  EXPECT_EQ(2, run.status);
  EXPECT_NE(std::string::npos, run.err.find(notCfb.path)) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("BadSignature")) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("not a compound file"));
}

TEST(Ls, ListsStoragesStreamsAndUnreachableNames) {
  CfbBuilder b;
  b.childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  b.addStream("/st", bytes("abc"));
  b.addStream("/dir/inner", bytes(std::string(5000, 'z')));
  b.addRawStream("/", "x", bytes("1"), "/x");  // one character: no path
  TempFile file(b.build());

  clitest::Run run = runTool({"ls", "--json", file.path});
  ASSERT_EQ(0, run.status) << run.err;
  const nlohmann::json rows = nlohmann::json::parse(run.out);
  const nlohmann::json expected = nlohmann::json::parse(R"([
    ["/st", 3, 3,
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"],
    ["/dir/", "dir"],
    ["/dir/inner", 5000, 5000, "SHA"],
    ["/x", "none"]])");
  ASSERT_EQ(4u, rows.size()) << run.out;
  EXPECT_EQ(expected[0], rows[0]);
  EXPECT_EQ(expected[1], rows[1]);
  EXPECT_EQ("/dir/inner", rows[2][0]);
  EXPECT_EQ(5000, rows[2][1]);
  EXPECT_EQ(expected[3], rows[3]);

  run = runTool({"ls", file.path});
  EXPECT_EQ(0, run.status);
  EXPECT_NE(std::string::npos, run.out.find("         3  /st\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("     <dir>  /dir/\n"));
  EXPECT_NE(std::string::npos, run.out.find("    <none>  /x\n"));
}

TEST(Ls, ListsButDoesNotEnterStoragesOnTheirOwnPathOrTooDeep) {
  CfbBuilder b;
  b.addStorage("/aa/bb");
  kivtest::CfbLayout layout;
  auto image = b.build(&layout);
  // bb's child tree becomes aa's own entry: /aa/bb/aa is /aa again.
  kivtest::patchU32(image,
                    layout.entryOffset(layout.entryIndex.at("/aa/bb")) + 76,
                    layout.entryIndex.at("/aa"));
  TempFile cyclic(image);
  SSFUNCTIONS::Storage storage(cyclic.path);
  ASSERT_TRUE(storage.open());
  const std::vector<ListRow> rows = rowsOf(storage);
  ASSERT_EQ(3u, rows.size());
  EXPECT_EQ("/aa/bb/aa/", rows[2].path);
  EXPECT_TRUE(rows[2].notEntered);

  std::string path;
  CfbBuilder deep;
  for (std::uint32_t i = 0; i < kivlimits::kMaxStorageDepth + 20; ++i) {
    path += "/d" + std::to_string(i % 10);
  }
  deep.addStream(path + "/leaf", bytes("x"));
  TempFile deepFile(deep.build());
  SSFUNCTIONS::Storage deepStorage(deepFile.path);
  ASSERT_TRUE(deepStorage.open());
  const std::vector<ListRow> deepRows = rowsOf(deepStorage);
  ASSERT_EQ(kivlimits::kMaxStorageDepth, deepRows.size());
  EXPECT_TRUE(deepRows.back().notEntered);
}

#ifndef KIVMSG_TEST_SANITIZED
// A directory of 200,000 streams with long names: ls and ls --json hand
// each row on as it is made, within 64 MiB and three times the file (held
// whole, the JSON listing took four times that). The file is written by a
// child of its own: a forked program's peak starts from its parent's
// memory, and this process never holds the file.
TEST(Ls, ListsADirectoryOf200000EntriesInBoundedMemory) {
  TempFile file;
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    CfbBuilder b;
    for (int i = 0; i < 200000; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "/stream-with-a-long-name-%07d", i);
      b.addStream(name, bytes("x"));
    }
    const kivtest::Bytes image = b.build();
    std::ofstream out(file.path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    out.close();
    ::_exit(out ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(writer, ::waitpid(writer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::uint64_t bound =
      (64u << 10) + 3 * std::filesystem::file_size(file.path) / 1024;
  const int null = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "ls --json" : "ls");
    std::vector<std::string> args = {"ls", file.path};
    if (json) {
      args.insert(args.begin() + 1, "--json");
    }
    const clitest::ChildRun run = clitest::runChild(args, null);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_LE(std::uint64_t(run.peakKiB), bound);
  }
  ::close(null);
}
#endif

TEST(Ls, StopsOnceItsPathsPassFourTimesTheFile) {
  // Thousands of storages 200 levels down: each row carries a path of some
  // 6 KiB for 128 bytes of directory.
  std::string deep;
  for (int i = 0; i < 200; ++i) {
    deep += "/" + std::string(30, static_cast<char>('a' + i % 26));
  }
  CfbBuilder b;
  for (int i = 0; i < 3000; ++i) {
    b.addStorage(deep + "/s" + std::to_string(i));
  }
  const auto image = b.build();
  TempFile file(image);
  SSFUNCTIONS::Storage storage(file.path);
  ASSERT_TRUE(storage.open());
  bool complete = true;
  const std::vector<ListRow> rows = rowsOf(storage, &complete);
  EXPECT_FALSE(complete);
  std::uint64_t pathBytes = 0;
  for (const ListRow& row : rows) {
    pathBytes += row.path.size();
  }
  EXPECT_LE(pathBytes,
            4 * std::uint64_t(image.size()) + (1u << 20) + rows.size());
  EXPECT_GT(rows.size(), 200u) << "what comes before the bound is listed";

  bool soundComplete = false;
  TempFile example(kivtest::exampleMessage());
  SSFUNCTIONS::Storage sound(example.path);
  ASSERT_TRUE(sound.open());
  rowsOf(sound, &soundComplete);
  EXPECT_TRUE(soundComplete);
}

TEST(Ls, ShowsTheLeadingControlCharacterThatTheContainerDrops) {
  CfbBuilder b;
  b.childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  b.addRawStream("/", "\x05SummaryInformation", bytes("summary"),
                 "/SummaryInformation");
  b.addStream("/\x03Store/\x01Inner", bytes("inner"));
  TempFile file(b.build());

  clitest::Run run = runTool({"ls", file.path});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(
      "         7  /\\x05SummaryInformation\n"
      "     <dir>  /\\x03Store/\n"
      "         5  /\\x03Store/\\x01Inner\n",
      run.out);
  // The JSON listing is the container's, as the corpus records it.
  run = runTool({"ls", "--json", file.path});
  const nlohmann::json rows = nlohmann::json::parse(run.out);
  ASSERT_EQ(3u, rows.size()) << run.out;
  EXPECT_EQ("/SummaryInformation", rows[0][0]);
  EXPECT_EQ("/Store/", rows[1][0]);
  EXPECT_EQ("/Store/Inner", rows[2][0]);

  // cat takes either form, and the control byte itself.
  for (const std::string& path : {std::string("/SummaryInformation"),
                                  std::string("/\\x05SummaryInformation"),
                                  std::string("/\x05SummaryInformation")}) {
    SCOPED_TRACE(path);
    run = runTool({"cat", file.path, path});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("summary", run.out);
  }
  run = runTool({"cat", file.path, "/\\x03Store/\\x01Inner"});
  EXPECT_EQ("inner", run.out) << run.err;
}

TEST(Cat, WritesTheStreamBytesAndFindsEightBitNamesTypedAsUtf8) {
  CfbBuilder b;
  const std::string data("bin\0ary\xFF", 8);
  b.addStream("/st", bytes(data));
  b.addRawStream("/", "\xE9t\xE9", bytes("summer"), "/ete");
  TempFile file(b.build());
  clitest::Run run = runTool({"cat", file.path, "/st"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(data, run.out);
  run = runTool({"cat", file.path, "/\xC3\xA9t\xC3\xA9"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("summer", run.out);
}

// A file cut short: one stream's chain ends early, another's blocks lie
// past the end and read as zeros. cat writes what there is, says what it
// met and exits with 1, whether it copies to a file or through a buffer.
TEST(Cat, SaysWhatItCouldNotReadAndExitsWithOne) {
  kivtest::Bytes cut = kivtest::exampleMessage();
  cut.resize(6000);
  TempFile file(cut);
  struct Case {
    const char* path;
    std::size_t written;
    const char* says;
  };
  const Case cases[] = {
      {"/__substg1.0_007D001F", 128,
       "/__substg1.0_007D001F: only 128 of its 974 bytes could be read"},
      {"/__attach_version1.0_#00000000/__substg1.0_37010102", 4566,
       "the missing bytes read as zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const clitest::Run buffered = runTool({"cat", file.path, c.path});
    const clitest::Run copied =
        runProgram("cat " + shellQuote(file.path) + " " + shellQuote(c.path));
    for (const clitest::Run& run : {buffered, copied}) {
      EXPECT_EQ(1, run.status);
      EXPECT_EQ(c.written, run.out.size());
      EXPECT_EQ(0u, run.err.find("kivmsg: warning: " + file.path + ": "))
          << run.err;
      EXPECT_NE(std::string::npos, run.err.find(c.says)) << run.err;
    }
  }
}

// A file name is bytes: one that is not UTF-8 comes back from the JSON
// (its bytes as the surrogates that Python's surrogateescape reads back),
// and files named after it are valid UTF-8 with the bytes in hex.
TEST(Program, KeepsFileNamesThatAreNotUtf8) {
  clitest::TempDir dir;
  const std::string file = dir.path + "/caf\xE9-\xFF.msg";
  {
    const kivtest::Bytes example = kivtest::exampleMessage();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(example.data()),
               static_cast<std::streamsize>(example.size()));
  }
  const std::string missing = dir.path + "/\xFF.msg";
  const auto fileKey = [](const std::string& escaped) {
    return "{\"schema\":2,\"file\":\"" + escaped + "\",\"ok\":";
  };
  clitest::Run run = runTool({"json", file, missing});
  EXPECT_EQ(1, run.status);
  const std::size_t second = run.out.find('\n') + 1;
  EXPECT_EQ(0u, run.out.find(fileKey(dir.path + "/caf\\udce9-\\udcff.msg")))
      << run.out;
  EXPECT_EQ(second, run.out.find(fileKey(dir.path + "/\\udcff.msg"), second))
      << run.out;
  run = runTool({"props", "--json", file});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_NE(std::string::npos,
            run.out.find("\"file\":\"" + dir.path +
                         "/caf\\udce9-\\udcff.msg\",\"ok\":true"))
      << run.out.substr(0, 200);

  const std::string out = dir.path + "/out";
  for (const std::string command : {"eml", "html"}) {
    SCOPED_TRACE(command);
    run = runTool({command, "-o", out, file});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ(out + "/caf%E9-%FF." + command + "\n", run.out);
  }
}

TEST(Show, PrintsHeadersBodyAndAttachments) {
  TempFile file(kivtest::exampleMessage());
  const clitest::Run run = runTool({"show", file.path});
  ASSERT_EQ(0, run.status) << run.err;
  for (const char* line :
       {"Subject:    Meeting notes and quarterly figures\n",
        "From:       \"Alice Example\" <alice@example.com>\n",
        "To:         \"Bob Builder\" <bob@example.org>\n",
        "Cc:         \"Carol Jones\" <carol@example.net>\n",
        "Message-ID: <20240115093000.4711@example.com>\n", "Hello Bob,\n",
        "meeting-notes.txt"}) {
    EXPECT_NE(std::string::npos, run.out.find(line)) << line << run.out;
  }
  EXPECT_EQ(std::string::npos, run.out.find('\r'));
  EXPECT_EQ(std::string::npos, run.out.find('\x1b'));  // no colour here
}

TEST(Show, EscapesControlCharactersAndFallsBackToTheHtmlBody) {
  CfbBuilder b;
  b.addStream("/" + prop("0037", "001F"), wide("\x1b]0;owned\x07 subject"));
  b.addStream("/" + prop("1013", "0102"),
              bytes("<html><body><p>Only <b>HTML</b> here</p></body></html>"));
  TempFile file(b.build());
  const clitest::Run run = runTool({"show", file.path});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(std::string::npos, run.out.find('\x1b'));
  EXPECT_EQ(std::string::npos, run.out.find('\x07'));
  EXPECT_NE(std::string::npos, run.out.find("\\x1B]0;owned\\x07 subject"));
  EXPECT_NE(std::string::npos, run.out.find("Only HTML here\n")) << run.out;
}

// A recipient whose property stream claims 100 bytes for a display name
// that its stream holds in 10: the model reads the name and warns.
kivtest::Bytes messageWithDamagedRecipient(std::uint32_t number) {
  CfbBuilder b;
  b.addStream("/" + prop("0037", "001F"), wide("s"));
  char storage[40];
  std::snprintf(storage, sizeof storage, "/__recip_version1.0_#%08X", number);
  b.addStream(std::string(storage) + "/" + prop("3001", "001F"), wide("Inner"));
  kivtest::Bytes entries(8, 0);
  kivtest::patchU32(entries, 8, 0x3001001F);
  kivtest::patchU32(entries, 12, 6);  // readable, writable
  kivtest::patchU32(entries, 16, 100);
  kivtest::patchU32(entries, 20, 0);
  b.addStream(std::string(storage) + "/__properties_version1.0", entries);
  return b.build();
}

TEST(Program, ReportsTheModelsWarningsAndExitsWithOne) {
  TempFile file(messageWithDamagedRecipient(3));
  const std::string where = "/__recip_version1.0_#00000003";
  const std::string line =
      "kivmsg: warning: " + file.path + ": " + where + ": property 3001001F";
  for (const char* command : {"show", "json", "props", "body"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, file.path};
    if (std::string(command) == "body") {
      args.insert(args.begin() + 1, "--text");
    }
    const clitest::Run run = runTool(args);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(line)) << run.err;
    // What could be read is still printed.
    if (std::string(command) != "body") {
      EXPECT_NE(std::string::npos,
                run.out.find(command[0] == 's' ? "Subject" : "Inner"))
          << run.out;
    }
  }
  const clitest::Run json = runTool({"json", file.path});
  const nlohmann::json warnings = jsonLines(json.out).at(0)["warnings"];
  ASSERT_EQ(1u, warnings.size()) << warnings;
  EXPECT_EQ("size-mismatch", warnings[0]["kind"]);
  EXPECT_EQ(where, warnings[0]["where"]);
  EXPECT_NE(std::string::npos,
            warnings[0]["what"].get<std::string>().find("3001001F"))
      << warnings;

  // The sound example: no warning, exit status 0.
  TempFile example(kivtest::exampleMessage());
  const clitest::Run sound = runTool({"json", example.path});
  EXPECT_EQ(0, sound.status) << sound.err;
  EXPECT_TRUE(sound.err.empty()) << sound.err;
  EXPECT_EQ(0u, jsonLines(sound.out).at(0)["warnings"].size());
}

TEST(Json, KeepsEachFilesDiagnosticsWithItInInputOrder) {
  std::vector<std::unique_ptr<TempFile>> files;
  std::vector<std::string> args = {"json", "--jobs", "8"};
  for (std::uint32_t i = 0; i < 24; ++i) {
    files.push_back(std::make_unique<TempFile>(messageWithDamagedRecipient(i)));
    args.push_back(files.back()->path);
  }
  const clitest::Run run = runTool(args);
  EXPECT_EQ(1, run.status) << run.err;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < 24; ++i) {
    char where[40];
    std::snprintf(where, sizeof where, "/__recip_version1.0_#%08X", i);
    const std::string line =
        "kivmsg: warning: " + files[i]->path + ": " + where + ": ";
    const std::size_t found = run.err.find(line, at);
    ASSERT_NE(std::string::npos, found) << i << "\n" << run.err;
    at = found + line.size();
  }
}

TEST(Json, FollowsTheSchemaAndKeepsInputOrder) {
  TempFile example(kivtest::exampleMessage());
  TempFile missing;
  std::vector<std::string> args = {"json", "--jobs", "8", "--with-data"};
  for (int i = 0; i < 30; ++i) {
    args.push_back(i % 10 == 3 ? missing.path : example.path);
  }
  const clitest::Run run = runTool(args);
  EXPECT_EQ(1, run.status);
  const std::vector<nlohmann::json> lines = jsonLines(run.out);
  ASSERT_EQ(30u, lines.size());
  for (int i = 0; i < 30; ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& j = lines[static_cast<std::size_t>(i)];
    EXPECT_EQ(2, j["schema"]);
    if (i % 10 == 3) {
      EXPECT_EQ(missing.path, j["file"]);
      EXPECT_FALSE(j["ok"].get<bool>());
      EXPECT_EQ("CannotOpen", j["error"]["code"]);
      continue;
    }
    EXPECT_TRUE(j["ok"].get<bool>());
    EXPECT_EQ("Meeting notes and quarterly figures", j["subject"]);
    EXPECT_EQ("alice@example.com", j["from"]["address"]);
    EXPECT_EQ("Bob Builder", j["to"][0]["name"]);
    EXPECT_EQ("Carol Jones", j["cc"][0]["name"]);
    EXPECT_EQ(2u, j["recipients"].size());
    EXPECT_EQ("to", j["recipients"][0]["type"]);
    EXPECT_EQ("IPM.Note", j["messageClass"]);
    ASSERT_EQ(1u, j["attachments"].size());
    EXPECT_EQ("meeting-notes.txt", j["attachments"][0]["fileName"]);
    EXPECT_EQ("MEETIN~1.TXT", j["attachments"][0]["shortName"]);
    EXPECT_EQ(4566, j["attachments"][0]["size"]);
    EXPECT_EQ(((4566 + 2) / 3) * 4,
              j["attachments"][0]["data"].get<std::string>().size());
  }
  // One failure line per missing file, in order, naming it.
  EXPECT_NE(std::string::npos, run.err.find(missing.path));
}

TEST(Body, WritesTheChosenBodyAndReportsADamagedRtf) {
  CfbBuilder b;
  b.addStream("/" + prop("1000", "001F"), wide("plain \xE2\x82\xAC"));
  b.addStream("/" + prop("1013", "001F"), wide("<p>html</p>"));
  b.addStream("/" + prop("1009", "0102"), storedRtf("{\\rtf1 stored}"));
  TempFile file(b.build());
  EXPECT_EQ("plain \xE2\x82\xAC", runTool({"body", "--text", file.path}).out);
  EXPECT_EQ("<p>html</p>", runTool({"body", "--html", file.path}).out);
  EXPECT_EQ("{\\rtf1 stored}", runTool({"body", "--rtf", file.path}).out);

  // Damaged: what decodes is written all the same, and the damage said;
  // where nothing decodes, there is no RTF body to write.
  kivtest::Bytes flipped = kivtest::compressedRtf("{\\rtf1 x}");
  flipped[12] ^= 0x01;
  struct Case {
    const char* what;
    kivtest::Bytes rtf;
    const char* out;
    bool failed;
  };
  const Case cases[] = {
      {"CRC flipped", flipped, "{\\rtf1 x}", false},
      {"shorter than a header", {1, 2, 3}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CfbBuilder bad;
    bad.addStream("/" + prop("1009", "0102"), c.rtf);
    TempFile badFile(bad.build());
    const clitest::Run run = runTool({"body", "--rtf", badFile.path});
    EXPECT_EQ(1, run.status);
    EXPECT_EQ(c.out, run.out);
    EXPECT_NE(std::string::npos,
              run.err.find("warning: " + badFile.path +
                           ": /: property 10090102: the RTF body is damaged"))
        << run.err;
    EXPECT_EQ(c.failed, run.err.find("error: ") != std::string::npos)
        << run.err;
  }
}

// Without --text, --html or --rtf, body gives the body that show prints.
TEST(Body, GivesTheReadableBodyWhenNoneIsNamed) {
  struct Case {
    const char* what;
    bool text, html, rtf;
    const char* expected;
  };
  const Case cases[] = {
      {"all three", true, true, true, "plain"},
      {"HTML and RTF", false, true, true, "Only HTML here\n"},
      {"RTF alone", false, false, true, "from rtf"},
      // Nothing to write, and nothing wrong with the file.
      {"none", false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CfbBuilder b;
    if (c.text) {
      b.addStream("/" + prop("1000", "001F"), wide("plain"));
    }
    if (c.html) {
      b.addStream("/" + prop("1013", "001F"),
                  wide("<p>Only <b>HTML</b> here</p>"));
    }
    if (c.rtf) {
      b.addStream("/" + prop("1009", "0102"),
                  storedRtf("{\\rtf1\\ansi\\fromtext from rtf}"));
    }
    TempFile file(b.build());
    const clitest::Run run = runTool({"body", file.path});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_EQ("", run.err);
    EXPECT_EQ(c.expected, run.out);
    EXPECT_NE(std::string::npos,
              runTool({"show", file.path}).out.find(c.expected));
  }
  TempFile file(kivtest::exampleMessage());
  EXPECT_EQ(2, runTool({"body", "--text", "--html", file.path}).status);
}

// What json gives for each body a message lacks, from its RTF body: the
// stored one wins, RTF made from HTML gives both, RTF made from text the
// text alone, RTF of its own its text rendered and its HTML converted.
TEST(Json, TakesTheBodiesAMessageLacksFromItsRtf) {
  const std::string fromHtml =
      "{\\rtf1\\ansi\\fromhtml1 {\\*\\htmltag <p>}caf\\'e9 <b>bold</b>"
      "{\\*\\htmltag </p>}}";
  const std::string fromHtmlBody = "<p>caf\xC3\xA9 <b>bold</b></p>";
  const std::string own = "{\\rtf1\\ansi some {\\b bold}}";
  const std::string ownHtml = kivconvert::htmlFromRtf(own).html;
  struct Case {
    const char* what;
    std::string rtf;
    bool storedText;
    const char* text;
    const char* textSource;
    const char* html;  // null: no HTML body ("" and a null source)
    const char* htmlSource;
  };
  const Case cases[] = {
      {"made from HTML", fromHtml, false, "caf\xC3\xA9 bold\n", "rtfHtml",
       fromHtmlBody.c_str(), "rtfHtml"},
      {"made from HTML, with a text body", fromHtml, true, "stored text",
       "stored", fromHtmlBody.c_str(), "rtfHtml"},
      {"made from text", "{\\rtf1\\ansi\\fromtext plain\\par}", false,
       "plain\r\n", "rtfText", nullptr, nullptr},
      {"RTF of its own", own, false, "some bold", "rtfRendered",
       ownHtml.c_str(), "rtfConverted"},
      {"RTF of its own, with a text body", own, true, "stored text", "stored",
       ownHtml.c_str(), "rtfConverted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CfbBuilder b;
    if (c.storedText) {
      b.addStream("/" + prop("1000", "001F"), wide("stored text"));
    }
    b.addStream("/" + prop("1009", "0102"), storedRtf(c.rtf));
    TempFile file(b.build());
    const clitest::Run run = runTool({"json", file.path});
    ASSERT_EQ(0, run.status) << run.err;
    const nlohmann::json j = nlohmann::json::parse(run.out);
    EXPECT_EQ(c.text, j["body"]);
    EXPECT_EQ(c.textSource, j["bodySource"]);
    if (c.html != nullptr) {
      EXPECT_EQ(c.html, j["htmlBody"]);
      EXPECT_EQ(c.htmlSource, j["htmlBodySource"]);
    } else {
      EXPECT_EQ("", j["htmlBody"]);
      EXPECT_TRUE(j["htmlBodySource"].is_null()) << j["htmlBodySource"];
    }
  }
}

// A picture no page can show is left out of the converted HTML and said,
// but the file is sound: every output that shows that HTML exits 0.
TEST(Json, SaysAPictureLeftOutWithoutCallingTheFileDamaged) {
  CfbBuilder b;
  b.addStream("/" + prop("1009", "0102"),
              storedRtf("{\\rtf1\\ansi see {\\pict\\emfblip 0102}}"));
  TempFile file(b.build());
  const clitest::Run json = runTool({"json", file.path});
  EXPECT_EQ(0, json.status) << json.err;
  const nlohmann::json j = nlohmann::json::parse(json.out);
  ASSERT_EQ(1u, j["warnings"].size()) << j["warnings"];
  EXPECT_EQ("rtf-picture-left-out", j["warnings"][0]["kind"]);
  EXPECT_NE(std::string::npos, json.err.find("kivmsg: warning: "));
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"html", file.path},
        std::vector<std::string>{"eml", file.path},
        std::vector<std::string>{"body", "--html", file.path}}) {
    SCOPED_TRACE(command[0]);
    const clitest::Run run = runTool(command);
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("picture")) << run.err;
  }
}

TEST(Body, HeadsEachOfSeveralBodiesOrEndsEachWithNul) {
  auto withText = [](const std::string& text) {
    CfbBuilder b;
    b.addStream("/" + prop("1000", "001F"), wide(text));
    return std::make_unique<TempFile>(b.build());
  };
  const auto one = withText("first\n");
  const auto two = withText("second");
  TempFile none(kivtest::Bytes(CfbBuilder().build()));  // no body
  clitest::Run run = runTool({"body", "--text", one->path});
  EXPECT_EQ("first\n", run.out);  // one file: no heading
  run = runTool({"body", "--text", one->path, none.path, two->path});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(
      "==> " + one->path + " <==\nfirst\n\n==> " + two->path + " <==\nsecond",
      run.out);
  run = runTool({"body", "--text", "-0", one->path, none.path, two->path});
  EXPECT_EQ(1, run.status);
  EXPECT_EQ(std::string("first\n\0\0second\0", 15), run.out);
}

TEST(Html, WritesOnePageOrOnePerMessageIntoAFolder) {
  TempFile example(kivtest::exampleMessage());
  clitest::Run run = runTool({"html", example.path});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(0u, run.out.rfind("<!DOCTYPE html>", 0));
  EXPECT_NE(std::string::npos, run.out.find("meeting-notes.txt"));

  // Several pages need a folder; a damaged message's page is still
  // written, with its warning and exit status 1.
  run = runTool({"html", example.path, example.path});
  EXPECT_EQ(2, run.status);
  EXPECT_TRUE(run.out.empty());
  TempFile damaged(messageWithDamagedRecipient(1));
  clitest::TempDir out;
  run = runTool({"html", "-o", out.path, example.path, damaged.path});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("kivmsg: warning: " + damaged.path))
      << run.err;
  std::istringstream lines(run.out);
  std::size_t pages = 0;
  for (std::string path; std::getline(lines, path); ++pages) {
    EXPECT_EQ(std::filesystem::path(out.path),
              std::filesystem::path(path).parent_path());
    EXPECT_GT(std::filesystem::file_size(path), 1000u) << path;
  }
  EXPECT_EQ(2u, pages) << run.out;
}

// html, eml and extract refuse the same usage alike, before they make
// anything: no input said as every command says it, and (html, eml) more
// than one input without -o DIR.
TEST(Program, FolderCommandsRefuseTheSameUsageAlike) {
  TempFile example(kivtest::exampleMessage());
  clitest::TempDir base;
  const std::string unmade = base.path + "/unmade";
  const std::string noInputs =
      "kivmsg: error: no input files (give FILE, -r DIR or --files-from "
      "LIST; see --help)\n";
  EXPECT_EQ(noInputs, runTool({"show"}).err);
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"html"}, noInputs},
      {{"eml"}, noInputs},
      {{"extract"}, noInputs},
      {{"html", "-o", unmade}, noInputs},
      {{"eml", "-o", unmade}, noInputs},
      {{"extract", "-o", unmade}, noInputs},
      {{"html", example.path, example.path},
       "kivmsg: error: html writes one page to standard output; give -o DIR "
       "for several\n"},
      {{"eml", "-r", base.path},
       "kivmsg: error: eml writes one message to standard output; give -o "
       "DIR for several\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + std::to_string(c.args.size()));
    const clitest::Run run = runTool(c.args);
    EXPECT_EQ(2, run.status);
    EXPECT_EQ(c.err, run.err);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(std::filesystem::exists(unmade));
  }
}

TEST(FilesFrom, ReadsNamesFromStandardInputByLineOrNul) {
  TempFile example(kivtest::exampleMessage());
  clitest::Run run = runTool({"json", "--files-from", "-"},
                             example.path + "\r\n\n" + example.path + "\n");
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(2u, jsonLines(run.out).size());

  const std::string nul =
      example.path + std::string(1, '\0') + example.path + std::string(1, '\0');
  run = runTool({"json", "--files-from", "-", "-0"}, nul);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(2u, jsonLines(run.out).size());
}

}  // namespace
}  // namespace kivcli
