// Helpers for the tool's tests: UTF-16LE from UTF-8, temporary folders,
// running a command through the library or the program itself, and where
// the real messages are.

#ifndef KIVMSG_TESTS_CLI_TEST_UTIL_H_
#define KIVMSG_TESTS_CLI_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "testing/cfb_builder.h"

namespace clitest {

// UTF-16LE of a UTF-8 text, surrogate pairs included.
kivtest::Bytes wide(const std::string& utf8);

// A fresh, empty folder under the temporary folder; removed with all it
// holds by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

struct Run {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `kivmsg args...` through the library, with `input` as standard
// input and neither stream a terminal.
Run runTool(const std::vector<std::string>& args,
            const std::string& input = std::string());

// Runs the built program through the shell; `arguments` is appended to its
// path as it stands (quote what needs quoting).
Run runProgram(const std::string& arguments);
// The same for the program at `program` (a copy of the built one).
Run runProgramAt(const std::string& program, const std::string& arguments);
// The built program with `input` written into its standard input, a pipe.
Run runProgramFed(const std::string& arguments, const std::string& input);

std::string shellQuote(const std::string& s);

// How a run of the built program in a process of its own ended.
struct ChildRun {
  int status = -1;  // the exit status; -1 when a signal ended it
  int signal = 0;
  std::string err;
  long peakKiB = 0;  // its peak resident size
};

// Runs the built program with `args`, its standard output on `outFd` and
// its standard input on /dev/null. A `fileSizeLimit` and a
// `memoryLimit` (bytes of address space; 0: none) are set in the child
// before it starts; `environment` entries ("NAME=value") are added to the
// child's.
ChildRun runChild(const std::vector<std::string>& args, int outFd,
                  std::uint64_t fileSizeLimit = 0,
                  const std::vector<std::string>& environment = {},
                  std::uint64_t memoryLimit = 0);

// The real messages, or empty when the corpus is not there.
std::string corpusFolder();
std::vector<std::string> corpusFiles();

}  // namespace clitest

#endif  // KIVMSG_TESTS_CLI_TEST_UTIL_H_
