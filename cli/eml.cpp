#include "cli/eml.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <unistd.h>

#include "cli/filenames.h"
#include "convert/eml.h"

namespace kivcli {
namespace {

// GMime writes in small pieces (a header, a line of base64): they are
// gathered into writes of this size.
constexpr std::size_t kFileBufferBytes = 64 * 1024;

// A file descriptor as a sink for MIME, buffered; remembers the first
// failed write's errno.
class FileSink {
 public:
  explicit FileSink(int fileDescriptor) : fd(fileDescriptor) {
    buffer.reserve(kFileBufferBytes);
  }

  bool write(const char* bytes, std::size_t length) {
    if (buffer.size() + length > kFileBufferBytes && !flush()) {
      return false;
    }
    if (length >= kFileBufferBytes) {
      return writeAll(bytes, length);
    }
    buffer.append(bytes, length);
    return true;
  }

  bool flush() {
    const bool ok = writeAll(buffer.data(), buffer.size());
    buffer.clear();
    return ok;
  }

  int error = 0;

 private:
  bool writeAll(const char* bytes, std::size_t length) {
    while (length > 0 && error == 0) {
      const ssize_t n = ::write(fd, bytes, length);
      if (n < 0) {
        if (errno != EINTR) {
          error = errno;
        }
        continue;
      }
      bytes += n;
      length -= static_cast<std::size_t>(n);
    }
    return error == 0;
  }

  int fd;
  std::string buffer;
};

std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

}  // namespace

bool writeEmlTo(const kivmsg::Message& message, Output& out) {
  const kivconvert::MimeSink sink = [&](const char* bytes, std::size_t n) {
    return out.write(std::string_view(bytes, n));
  };
  return kivconvert::writeEml(message, sink) && !out.failed();
}

AttachmentWriter::Written writeEmlFile(AttachmentWriter& writer,
                                       const std::string& safeName,
                                       const kivmsg::Message& message) {
  return writer.writeWith(safeName, [&](int fd) {
    FileSink file(fd);
    const kivconvert::MimeSink sink = [&](const char* bytes, std::size_t n) {
      return file.write(bytes, n);
    };
    const bool written = kivconvert::writeEml(message, sink) && file.flush();
    // The sink says why it failed; GMime refusing a piece of its own
    // cannot happen with these streams, but must not pass for success.
    return written ? 0 : file.error != 0 ? file.error : EIO;
  });
}

std::string emlFileName(const std::string& file, std::uint32_t position) {
  std::string stem = std::filesystem::path(file).filename().string();
  if (stem.size() >= 4 && lowerCase(stem.substr(stem.size() - 4)) == ".msg") {
    stem.erase(stem.size() - 4);
  }
  // "..msg" would otherwise become a name that is all extension.
  stem.erase(0, std::min(stem.size(), stem.find_first_not_of(". ")));
  return safeFileName(stem.empty() ? stem : stem + ".eml", position,
                      "message/rfc822");
}

}  // namespace kivcli
