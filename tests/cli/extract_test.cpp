// Writing attachments: hostile names stay inside the folder with sound
// names, duplicates are numbered, and links or files already there are
// never written through or overwritten unless asked.

#include "cli/extract.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "message/textcodec.h"
#include "testing/cfb_builder.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"

namespace kivcli {
namespace {

namespace fs = std::filesystem;
using clitest::runTool;
using clitest::TempDir;
using clitest::wide;
using kivtest::bytes;
using kivtest::CfbBuilder;
using kivtest::prop;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// A message whose attachments carry these names (UTF-16), MIME tags and
// bytes, in this order.
struct Named {
  std::string name;
  std::string mime;
  std::string data;
};
kivtest::Bytes messageWith(const std::vector<Named>& attachments) {
  CfbBuilder b;
  // Insertion order, chained: the child list follows the order added.
  b.childOrder(kivtest::ChildOrder::Insertion)
      .treeShape(kivtest::TreeShape::RightChain);
  b.addStream("/" + prop("0037", "001F"), wide("attachments"));
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    char storage[64];
    std::snprintf(storage, sizeof storage, "/__attach_version1.0_#%08zX/", i);
    b.addStream(storage + prop("3704", "001F"), wide(attachments[i].name));
    b.addStream(storage + prop("370E", "001F"), wide(attachments[i].mime));
    b.addStream(storage + prop("3701", "0102"), bytes(attachments[i].data));
  }
  return b.build();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  return lines;
}

TEST(Extract, WritesHostileNamesOnlyInsideTheFolder) {
  std::string longName;
  for (int i = 0; i < 4996; ++i) {
    longName += "\xC3\xA9";
  }
  longName += ".txt";  // 5,000 characters
  const std::vector<Named> attachments = {
      {"../../x", "", "0"},
      {"/etc/passwd", "", "1"},
      {"C:\\x.dll", "", "2"},
      {"con", "", "3"},
      {"", "text/plain", "4"},
      {longName, "", "5"},
      {std::string("nul\0byte.txt", 12), "", "6"},
      {"new\nline.txt", "", "7"},
      {"report.txt", "", "8"},
      {"report.txt", "", "9"},
      {"REPORT.TXT", "", "10"},
      {"..", "", "11"},
  };
  const std::vector<std::string> expected = {"x",
                                             "passwd",
                                             "x.dll",
                                             "_con",
                                             "attachment-5.txt",
                                             "",
                                             "nul_byte.txt",
                                             "new_line.txt",
                                             "report.txt",
                                             "report (2).txt",
                                             "REPORT (3).TXT",
                                             "attachment-12.bin"};
  kivtest::TempFile message(messageWith(attachments));
  TempDir base;
  const fs::path out = fs::path(base.path) / "out";

  const clitest::Run run =
      runTool({"extract", message.path, "-o", out.string()});
  EXPECT_EQ(0, run.status) << run.err;

  // Nothing but the folder was made beside it.
  std::vector<fs::path> beside;
  for (const auto& e : fs::directory_iterator(base.path)) {
    beside.push_back(e.path());
  }
  ASSERT_EQ(1u, beside.size());
  EXPECT_EQ(out, beside[0]);

  const std::vector<std::string> printed = linesOf(run.out);
  ASSERT_EQ(attachments.size(), printed.size()) << run.out;
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(out)) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    EXPECT_EQ(out, e.path().parent_path());
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(attachments.size(), names.size());
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    SCOPED_TRACE(i);
    const fs::path written(printed[i]);
    EXPECT_EQ(out, written.parent_path());
    EXPECT_EQ(attachments[i].data, slurp(written));
    const std::string name = written.filename().string();
    EXPECT_TRUE(kivmsg::isValidUtf8(name));
    EXPECT_LE(name.size(), 200u);
    if (!expected[i].empty()) {
      EXPECT_EQ(expected[i], name);
    }
  }
  const std::string longWritten = fs::path(printed[5]).filename().string();
  EXPECT_EQ(".txt", longWritten.substr(longWritten.size() - 4));
  EXPECT_EQ(0u, longWritten.find("\xC3\xA9\xC3\xA9"));
}

TEST(Extract, NeverWritesThroughLinksNorOverExistingFiles) {
  TempDir base;
  const fs::path out = fs::path(base.path) / "out";
  fs::create_directory(out);
  const fs::path secret = fs::path(base.path) / "secret.txt";
  std::ofstream(secret) << "secret";
  fs::create_symlink(secret, out / "link.txt");
  fs::create_symlink(fs::path(base.path) / "missing" / "target.txt",
                     out / "dangling.txt");
  fs::create_directory_symlink(base.path, out / "dirlink");
  std::ofstream(out / "old.txt") << "old";

  kivtest::TempFile message(messageWith({{"link.txt", "", "new-link"},
                                         {"dangling.txt", "", "new-dangling"},
                                         {"dirlink", "", "new-dir"},
                                         {"old.txt", "", "new-old"}}));

  clitest::Run run = runTool({"extract", message.path, "-o", out.string()});
  EXPECT_EQ(1, run.status);
  EXPECT_NE(std::string::npos, run.err.find("exists already")) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_EQ("secret", slurp(secret));
  EXPECT_FALSE(fs::exists(fs::path(base.path) / "missing"));
  EXPECT_EQ("old", slurp(out / "old.txt"));
  EXPECT_TRUE(fs::is_symlink(out / "link.txt"));

  // --force replaces the links themselves and the old file; what the
  // links pointed at stays as it was.
  run = runTool({"extract", message.path, "-o", out.string(), "--force"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("secret", slurp(secret));
  EXPECT_FALSE(fs::exists(fs::path(base.path) / "missing"));
  for (const char* name : {"link.txt", "dangling.txt", "dirlink", "old.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(fs::is_symlink(out / name));
    EXPECT_TRUE(fs::is_regular_file(out / name));
  }
  EXPECT_EQ("new-link", slurp(out / "link.txt"));
  EXPECT_EQ("new-old", slurp(out / "old.txt"));
  // No temporary file is left behind.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(out)) {
    (void)e;
    ++entries;
  }
  EXPECT_EQ(4u, entries);
}

TEST(Extract, NumbersDuplicatesAcrossMessagesAndSaysWhoseEachIs) {
  kivtest::TempFile first(messageWith({{"same.txt", "", "first"}}));
  kivtest::TempFile second(messageWith({{"same.txt", "", "second"}}));
  TempDir out;
  const clitest::Run run = runTool(
      {"extract", "--jobs", "4", first.path, second.path, "-o", out.path});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ("first", slurp(fs::path(out.path) / "same.txt"));
  EXPECT_EQ("second", slurp(fs::path(out.path) / "same (2).txt"));
  const std::vector<std::string> expected = {
      (fs::path(out.path) / "same.txt").string() + "\t" + first.path,
      (fs::path(out.path) / "same (2).txt").string() + "\t" + second.path};
  EXPECT_EQ(expected, linesOf(run.out));
}

// A write that fails for good (here past the file-size limit) ends the
// attachment at once with the reason, and leaves no part of it behind; only
// an interrupted write is tried again. Run in a child, since the limit is
// the whole process's and a loop retrying the error would never end.
TEST(AttachmentWriter, GivesUpOnAWriteThatFailsForGood) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--force" : "plain");
    TempDir out;
    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
      ::signal(SIGXFSZ, SIG_IGN);
      const struct rlimit limit = {4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      AttachmentWriter writer(out.path, replace);
      std::string error;
      if (!writer.open(error)) {
        ::_exit(3);
      }
      const AttachmentWriter::Written w =
          writer.write("big.bin", std::vector<unsigned char>(1 << 20, 'x'));
      ::_exit(w.ok ? 1 : w.error == "File too large" ? 0 : 2);
    }
    int status = 0;
    pid_t done = 0;
    for (int waited = 0; waited < 100 && done == 0; ++waited) {
      done = ::waitpid(child, &status, WNOHANG);
      if (done == 0) {
        ::usleep(100 * 1000);
      }
    }
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "still writing after 10 s: the failing write is retried";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "1: written, 2: another reason";
    EXPECT_TRUE(fs::is_empty(out.path)) << "a part of the file is left";
  }
}

// Every file is written under a temporary name and takes its own only when
// whole: while it is written (and after a run killed then) nothing stands
// under its name but what stood there before, and a failed write leaves
// nothing at all.
TEST(AttachmentWriter, GivesAFileItsNameOnlyWhenWhole) {
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "--force" : "plain");
    TempDir out;
    const fs::path final = fs::path(out.path) / "report.txt";
    if (replace) {
      std::ofstream(final) << "old";
    }
    const auto asBefore = [&] {
      return replace ? slurp(final) == "old" : !fs::exists(final);
    };
    AttachmentWriter writer(out.path, replace);
    std::string error;
    ASSERT_TRUE(writer.open(error)) << error;

    AttachmentWriter::Written w = writer.writeWith("report.txt", [&](int fd) {
      EXPECT_EQ(4, ::write(fd, "half", 4));
      EXPECT_TRUE(asBefore());
      return EIO;
    });
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(asBefore());
    EXPECT_EQ(replace ? 1 : 0, std::distance(fs::directory_iterator(out.path),
                                             fs::directory_iterator()));

    const pid_t child = ::fork();
    ASSERT_LE(0, child);
    if (child == 0) {
      AttachmentWriter inChild(out.path, replace);
      std::string e;
      if (inChild.open(e)) {
        inChild.writeWith("report.txt", [](int fd) {
          (void)!::write(fd, "part", 4);
          ::raise(SIGKILL);  // killed part-way
          return 0;
        });
      }
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(asBefore());
    for (const auto& e : fs::directory_iterator(out.path)) {
      const std::string name = e.path().filename().string();
      EXPECT_TRUE(name == "report.txt" ||
                  (name.rfind(".kivmsg-", 0) == 0 && name.size() > 5 &&
                   name.substr(name.size() - 5) == ".part"))
          << name;
    }

    w = writer.writeWith("whole.txt", [&](int fd) {
      EXPECT_FALSE(fs::exists(fs::path(out.path) / "whole.txt"));
      return ::write(fd, "whole", 5) == 5 ? 0 : errno;
    });
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ("whole", slurp(fs::path(out.path) / "whole.txt"));
  }
}

// Without --force a name taken already is refused before the data is made.
TEST(AttachmentWriter, RefusesATakenNameBeforeWritingAByte) {
  TempDir out;
  std::ofstream(fs::path(out.path) / "taken.txt") << "old";
  AttachmentWriter writer(out.path, false);
  std::string error;
  ASSERT_TRUE(writer.open(error)) << error;
  bool filled = false;
  const AttachmentWriter::Written w = writer.writeWith("taken.txt", [&](int) {
    filled = true;
    return 0;
  });
  EXPECT_FALSE(w.ok);
  EXPECT_FALSE(filled);
  EXPECT_NE(std::string::npos, w.error.find("exists already")) << w.error;
  EXPECT_EQ("old", slurp(fs::path(out.path) / "taken.txt"));
}

TEST(AttachmentWriter, RefusesAFolderItCannotOpen) {
  TempDir base;
  const fs::path file = fs::path(base.path) / "plain";
  std::ofstream(file) << "x";
  AttachmentWriter writer((file / "sub").string(), false);
  std::string error;
  EXPECT_FALSE(writer.open(error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace kivcli
