// The list of message files a command works on: names on the command line,
// folders walked for *.msg, and lists of names read from a file or from
// standard input (one per line, or NUL-separated).

#ifndef KIVMSG_CLI_INPUTS_H_
#define KIVMSG_CLI_INPUTS_H_

#include <istream>
#include <string>
#include <vector>

namespace kivcli {

struct InputOptions {
  std::vector<std::string> files;
  std::vector<std::string> folders;  // -r: walked for *.msg
  std::vector<std::string> lists;    // --files-from; "-" is standard input
  bool nulSeparated = false;         // -0
};

struct Inputs {
  std::vector<std::string> files;
  // One message per folder or list that could not be read.
  std::vector<std::string> errors;
};

// Files in the order given: command-line names, then each folder's
// messages (sorted by path), then each list's names in list order. A
// folder is walked without following links to folders; a file counts as a
// message when its name ends in .msg in any case.
Inputs gatherInputs(const InputOptions& options, std::istream& standardInput);

// The names of a list: split at line ends (a CR before one is dropped) or
// at NUL bytes; empty names are skipped.
std::vector<std::string> splitList(const std::string& text, bool nulSeparated);

}  // namespace kivcli

#endif  // KIVMSG_CLI_INPUTS_H_
