// Where the tool reads a message file from. A regular file is read where it
// lies, through its path: the container seeks in it and measures it. A pipe
// can do neither, so standard input ("-") and every other name that is not a
// regular file, a folder or a disk (a FIFO, /dev/stdin on a pipe, a process
// substitution, a terminal) is read whole into memory first and loaded from
// there.

#ifndef KIVMSG_CLI_INPUT_FILE_H_
#define KIVMSG_CLI_INPUT_FILE_H_

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include "container/ssfunctions.h"
#include "kivmsg/message.h"

namespace kivcli {

// The file name that stands for standard input.
constexpr char kStandardInputName[] = "-";

// The last component of an input's name, which the files made from it are
// named after: "stdin" for "-", as for /dev/stdin.
std::string inputBaseName(const std::string& file);

// Whether `file` is read into memory before it is loaded.
bool readIntoMemory(const std::string& file);

// The most a file read into memory may hold: what the container can
// address (its sizes are 32-bit), and no more than this process may take.
std::uint64_t maxInputBytes();

struct InputBytes {
  std::string bytes;
  std::string error;  // why they could not be read, in words; empty if read
};

// Every byte of `file` (standard input for "-": `standardInput`), refusing
// more than `limit`. Bytes that do not begin with a compound file's
// signature end the read early: they open as no message however they go
// on, and a device that never ends (/dev/zero) must not be read to the
// limit first.
InputBytes readWhole(const std::string& file, std::istream& standardInput,
                     std::uint64_t limit);

// kivmsg::load(file), or kivmsg::loadBytes of what readWhole gives; a read
// that failed or was refused is CannotOpen with its reason. `kept`, when
// given, receives a copy of bytes read into memory (they cannot be read a
// second time), for another look at the container; it stays empty for a
// file read through its path.
kivmsg::LoadResult loadInput(const std::string& file,
                             std::istream& standardInput,
                             std::string* kept = nullptr);

// The container on `file`, for the commands that read it without the
// message model (ls, cat): opened through its path, or on its bytes.
struct InputStorage {
  std::unique_ptr<SSFUNCTIONS::Storage> storage;  // null unless it opened
  bool inMemory = false;
  std::string error;  // why it did not open, in words
};
InputStorage openInputStorage(const std::string& file,
                              std::istream& standardInput);

}  // namespace kivcli

#endif  // KIVMSG_CLI_INPUT_FILE_H_
