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

// A fixed-size property stream of a message (32-byte header) holding the
// internet code page, property 3FDE.
kivtest::Bytes propertiesWithCodePage(std::uint32_t codePage);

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

std::string shellQuote(const std::string& s);

// The real messages, or empty when the corpus is not there.
std::string corpusFolder();
std::vector<std::string> corpusFiles();

}  // namespace clitest

#endif  // KIVMSG_TESTS_CLI_TEST_UTIL_H_
