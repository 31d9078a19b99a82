#include "cli/output.h"

#include <cerrno>
#include <system_error>

#include <unistd.h>

namespace kivcli {
namespace {

// Writes of this size or more skip the buffer: a JSON line with an
// attachment's data may be hundreds of megabytes.
constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

Output::Output(int fileDescriptor, std::string outputName)
    : name(std::move(outputName)), fd(fileDescriptor) {
  buffer.reserve(kBufferBytes);
}

Output::Output(std::string* into) : name("output"), memory(into) {}

bool Output::closed() const {
  return error == EPIPE;
}

bool Output::writeThrough(const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = errno;
      return false;
    }
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Output::write(std::string_view bytes) {
  if (failed()) {
    return false;
  }
  if (memory != nullptr) {
    memory->append(bytes);
    return true;
  }
  if (buffer.size() + bytes.size() <= kBufferBytes) {
    buffer.append(bytes);
    return true;
  }
  if (!flush()) {
    return false;
  }
  if (bytes.size() >= kBufferBytes) {
    return writeThrough(bytes.data(), bytes.size());
  }
  buffer.append(bytes);
  return true;
}

bool Output::flush() {
  if (failed()) {
    return false;
  }
  if (buffer.empty()) {
    return true;
  }
  const bool ok = writeThrough(buffer.data(), buffer.size());
  buffer.clear();
  return ok;
}

std::string errorText(int error) {
  return std::error_code(error, std::generic_category()).message();
}

}  // namespace kivcli
