// The reader opens files by name only, so every fuzz input is written to one
// file per process, in memory-backed /dev/shm when there is one, and opened
// from there by the very code a user's file goes through.

#ifndef KIVMSG_FUZZ_INPUT_FILE_H_
#define KIVMSG_FUZZ_INPUT_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivfuzz {

class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Replaces the file's contents; aborts when it cannot, since a stale file
  // would make the fuzzer report on bytes other than its input.
  void write(const std::uint8_t* data, std::size_t size);

  std::string path;
};

}  // namespace kivfuzz

#endif  // KIVMSG_FUZZ_INPUT_FILE_H_
