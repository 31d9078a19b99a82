// Standard output as every command writes it: buffered, every write and the
// final flush checked, the first failure kept with its reason so that the
// run ends with it. A full disk or a size limit must not pass for success,
// and a reader that went away (a closed pipe) must stop the work.

#ifndef KIVMSG_CLI_OUTPUT_H_
#define KIVMSG_CLI_OUTPUT_H_

#include <string>
#include <string_view>

namespace kivcli {

class Output {
 public:
  // Writes to file descriptor `fd` (not owned); `name` names it in
  // messages ("standard output").
  Output(int fd, std::string name);
  // Collects what is written in `memory` (not owned), for tests; never
  // fails.
  explicit Output(std::string* memory);
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // False once any write has failed: from then on nothing more is written.
  bool write(std::string_view bytes);
  // Hands the buffered bytes on; false when they, or any before, failed.
  bool flush();
  bool failed() const { return error != 0; }
  // The reader is gone: stop quietly, as a program in front of `head`.
  bool closed() const;
  // The descriptor written to, for a copy that bypasses the buffer (flush
  // first, and keep a failed write's errno in `error`); -1 when writing
  // to memory.
  int descriptor() const { return fd; }

  std::string name;
  // The errno of the first failed write; 0 while all went well.
  int error = 0;

 private:
  bool writeThrough(const char* bytes, std::size_t length);

  int fd = -1;
  std::string* memory = nullptr;  // not owned
  std::string buffer;
};

// errno in words: "No space left on device".
std::string errorText(int error);

}  // namespace kivcli

#endif  // KIVMSG_CLI_OUTPUT_H_
