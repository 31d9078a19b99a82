// A file in the system's temporary folder holding given bytes, for code
// that reads by path; the destructor removes it. Names are unique across
// the test processes that ctest runs side by side.

#ifndef KIVMSG_TESTING_TEMP_FILE_H_
#define KIVMSG_TESTING_TEMP_FILE_H_

#include <string>
#include <vector>

namespace kivtest {

struct TempFile {
  explicit TempFile(const std::vector<unsigned char>& image);
  // A path where no file exists yet (removed too, should one appear).
  TempFile();
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  std::string path;
};

}  // namespace kivtest

#endif  // KIVMSG_TESTING_TEMP_FILE_H_
