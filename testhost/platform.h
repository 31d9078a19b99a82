// What the stand-in host needs of the operating system, in one place:
// loading a library and finding its symbols, the program's own location,
// and pointing standard output elsewhere for a while. The only file of the
// host that differs between POSIX systems and Windows.

#ifndef KIVMSG_TESTHOST_PLATFORM_H_
#define KIVMSG_TESTHOST_PLATFORM_H_

#include <cstdio>
#include <string>

namespace kivhost {

// The file name a build gives the module, e.g. "kivmsg_module.so".
extern const char* const kModuleFileName;

// A handle on a loaded library, or null with the reason in `error`.
void* openLibrary(const std::string& path, std::string* error);
// The address of an exported function, or null.
void* findSymbol(void* library, const char* name);
void closeLibrary(void* library);

// The full path of the running program; empty when the system cannot say.
std::string executablePath();
// Everything up to the last path separator, or "." when there is none.
std::string directoryOf(const std::string& path);
// Everything after the last path separator.
std::string baseName(const std::string& path);

// Makes standard output write bytes as given (no line-end translation).
void setBinaryStdout();

// Sends whatever the process writes to its standard output (file
// descriptor 1, whichever runtime writes to it) into a temporary file
// between begin() and end(), and gives it back. Not nestable.
class StdoutCapture {
 public:
  StdoutCapture() = default;
  ~StdoutCapture();
  StdoutCapture(const StdoutCapture&) = delete;
  StdoutCapture& operator=(const StdoutCapture&) = delete;

  // False (and nothing redirected) when no temporary file can be had.
  bool begin();
  // Restores standard output; the bytes written since begin().
  std::string end();

 private:
  std::FILE* file = nullptr;
  int savedFd = -1;
};

}  // namespace kivhost

#endif  // KIVMSG_TESTHOST_PLATFORM_H_
