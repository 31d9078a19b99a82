#include "testhost/platform.h"

#include <iostream>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace kivhost {

#if defined(_WIN32)

const char* const kModuleFileName = "kivmsg_module.dll";

void* openLibrary(const std::string& path, std::string* error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (library == nullptr && error != nullptr) {
    *error = "cannot load " + path + " (error " +
             std::to_string(GetLastError()) + ")";
  }
  return reinterpret_cast<void*>(library);
}

void* findSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(
      GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library) {
  if (library != nullptr) {
    FreeLibrary(static_cast<HMODULE>(library));
  }
}

std::string executablePath() {
  std::vector<char> buffer(32768);
  DWORD length = GetModuleFileNameA(nullptr, buffer.data(),
                                    static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) {
    return std::string();
  }
  return std::string(buffer.data(), length);
}

void setBinaryStdout() {
  std::fflush(stdout);
  _setmode(_fileno(stdout), _O_BINARY);
}

namespace {
// The C runtime's tmpfile() makes its file in the root of the current
// drive, which ordinary users may not write to; the user's temporary
// folder always works. "D" removes the file when it is closed.
std::FILE* temporaryFile() {
  char folder[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  const DWORD length = GetTempPathA(sizeof folder, folder);
  if (length > 0 && length < sizeof folder &&
      GetTempFileNameA(folder, "kiv", 0, name) != 0) {
    if (std::FILE* file = std::fopen(name, "w+bD")) {
      return file;
    }
    DeleteFileA(name);
  }
  return std::tmpfile();
}
int duplicate(int fd) {
  return _dup(fd);
}
int duplicateTo(int fd, int target) {
  return _dup2(fd, target);
}
int closeFd(int fd) {
  return _close(fd);
}
int fileNumber(std::FILE* file) {
  return _fileno(file);
}
}  // namespace

#else

const char* const kModuleFileName = "kivmsg_module.so";

void* openLibrary(const std::string& path, std::string* error) {
  // A name without a slash would be searched for along the library path
  // instead of taken from the current folder. Every symbol is bound now: a
  // module that lacks one fails here, not later in the middle of a call.
  const std::string file =
      path.find('/') == std::string::npos ? "./" + path : path;
  void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr && error != nullptr) {
    const char* reason = dlerror();
    *error = reason != nullptr ? reason : "cannot load " + path;
  }
  return library;
}

void* findSymbol(void* library, const char* name) {
  return dlsym(library, name);
}

void closeLibrary(void* library) {
  if (library != nullptr) {
    dlclose(library);
  }
}

std::string executablePath() {
  std::vector<char> buffer(4096);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return std::string();
  }
  return std::string(buffer.data(), static_cast<std::size_t>(length));
}

void setBinaryStdout() {}

namespace {
std::FILE* temporaryFile() {
  return std::tmpfile();
}
int duplicate(int fd) {
  return dup(fd);
}
int duplicateTo(int fd, int target) {
  return dup2(fd, target);
}
int closeFd(int fd) {
  return close(fd);
}
int fileNumber(std::FILE* file) {
  return fileno(file);
}
}  // namespace

#endif

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

StdoutCapture::~StdoutCapture() {
  if (file != nullptr) {
    end();
  }
}

bool StdoutCapture::begin() {
  if (file != nullptr) {
    return false;
  }
  // What was written before belongs to the real standard output.
  std::cout.flush();
  std::fflush(stdout);
  file = temporaryFile();
  if (file == nullptr) {
    return false;
  }
  savedFd = duplicate(1);
  if (savedFd < 0 || duplicateTo(fileNumber(file), 1) < 0) {
    if (savedFd >= 0) {
      closeFd(savedFd);
      savedFd = -1;
    }
    std::fclose(file);
    file = nullptr;
    return false;
  }
  return true;
}

std::string StdoutCapture::end() {
  if (file == nullptr) {
    return std::string();
  }
  // Buffered bytes would otherwise reach the real output after the switch.
  std::cout.flush();
  std::fflush(stdout);
  duplicateTo(savedFd, 1);
  closeFd(savedFd);
  savedFd = -1;
  std::string captured;
  std::rewind(file);
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    captured.append(chunk, got);
  }
  std::fclose(file);
  file = nullptr;
  return captured;
}

}  // namespace kivhost
