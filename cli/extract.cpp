#include "cli/extract.h"

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/filenames.h"
#include "cli/output.h"

namespace kivcli {
namespace {

std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

int writeAll(int fd, const unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

AttachmentWriter::AttachmentWriter(std::string folderPath, bool replace)
    : folder(std::move(folderPath)), force(replace) {}

AttachmentWriter::~AttachmentWriter() {
  if (folderFd >= 0) {
    ::close(folderFd);
  }
}

bool AttachmentWriter::open(std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Every later file is made relative to this descriptor, so renaming or
  // replacing the folder's path while we write changes nothing.
  folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    error = folder + ": " + errorText(errno);
    return false;
  }
  return true;
}

std::string AttachmentWriter::nameFor(const std::string& safeName) {
  std::string name = safeName;
  for (std::uint32_t n = 2; taken.count(lowerCase(name)) != 0; ++n) {
    name = numberedFileName(safeName, n);
  }
  taken.insert(lowerCase(name));
  return name;
}

std::unique_ptr<AttachmentWriter> AttachmentWriter::subfolder(
    const std::string& safeName, std::string& path, std::string& error) {
  const std::string name = nameFor(safeName);
  path = (std::filesystem::path(folder) / name).string();
  if (folderFd < 0 || name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos) {
    error = folderFd < 0 ? "the folder is not open" : "refused an unsafe name";
    return nullptr;
  }
  if (::mkdirat(folderFd, name.c_str(), 0777) != 0 && errno != EEXIST) {
    error = errorText(errno);
    return nullptr;
  }
  // O_NOFOLLOW: a link put in the folder's place is refused, not entered.
  const int fd = ::openat(folderFd, name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = errno == ENOTDIR || errno == ELOOP
                ? "exists already, and is no folder"
                : errorText(errno);
    return nullptr;
  }
  auto inner = std::make_unique<AttachmentWriter>(path, force);
  inner->folderFd = fd;
  return inner;
}

AttachmentWriter::Written AttachmentWriter::write(
    const std::string& safeName, const std::vector<unsigned char>& data) {
  return writeWith(
      safeName, [&](int fd) { return writeAll(fd, data.data(), data.size()); });
}

AttachmentWriter::Written AttachmentWriter::write(const std::string& safeName,
                                                  std::string_view data) {
  return writeWith(safeName, [&](int fd) {
    return writeAll(fd, reinterpret_cast<const unsigned char*>(data.data()),
                    data.size());
  });
}

AttachmentWriter::Written AttachmentWriter::write(
    const std::string& safeName, const kivmsg::AttachmentData& data) {
  return writeWith(safeName, [&](int fd) { return data.writeTo(fd); });
}

AttachmentWriter::Written AttachmentWriter::writeWith(
    const std::string& safeName, const std::function<int(int fd)>& fill) {
  Written result;
  const std::string name = nameFor(safeName);
  result.path = (std::filesystem::path(folder) / name).string();
  if (folderFd < 0) {
    result.error = "the folder is not open";
    return result;
  }
  if (name.empty() || name == "." || name == ".." ||
      name.find('/') != std::string::npos) {
    result.error = "refused an unsafe name";  // safeFileName never makes one
    return result;
  }
  // The name is one component (safeFileName sees to it), so these calls
  // can only make an entry directly inside the folder. O_EXCL fails on any
  // existing entry, a link included, without following it.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (!force) {
    const int fd = ::openat(folderFd, name.c_str(), flags, 0666);
    if (fd < 0) {
      const int error = errno;
      result.error = error == EEXIST ? "exists already (--force replaces it)"
                                     : errorText(error);
      return result;
    }
    const int error = fill(fd);
    const bool written = error == 0;
    if (::close(fd) != 0 || !written) {
      ::unlinkat(folderFd, name.c_str(), 0);
      result.error = errorText(written ? errno : error);
      return result;
    }
    result.ok = true;
    return result;
  }

  // With --force the file is written under a temporary name and renamed
  // over the old entry: a link of that name is replaced, not followed.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = ".kivmsg-" + std::to_string(::getpid()) + "-" +
                std::to_string(temporaries++) + ".part";
    fd = ::openat(folderFd, temporary.c_str(), flags, 0666);
    if (fd < 0 && errno != EEXIST) {
      break;
    }
  }
  if (fd < 0) {
    result.error = errorText(errno);
    return result;
  }
  const int writeError = fill(fd);
  const bool written = writeError == 0;
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) {
    ::unlinkat(folderFd, temporary.c_str(), 0);
    result.error = errorText(written ? errno : writeError);
    return result;
  }
  if (::renameat(folderFd, temporary.c_str(), folderFd, name.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(folderFd, temporary.c_str(), 0);
    result.error = errorText(error);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace kivcli
