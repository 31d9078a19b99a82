#include "cli/extract.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/filenames.h"
#include "cli/output.h"
#include "message/ascii.h"

namespace kivcli {
namespace {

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

// Gives `from` the name `to` in the folder `fd`, replacing what has that
// name; 0 or the errno.
int renameOver(int fd, const std::string& from, const std::string& to) {
  return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0 ? 0 : errno;
}

// The same where nothing has that name yet; EEXIST where something has,
// which stays as it was. A file system without the kernel's no-replace
// rename takes a second link to the file instead, which fails alike; one
// without links either is asked once more whether the name is free, and
// then renamed into it.
int renameBeside(int fd, const std::string& from, const std::string& to) {
  if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return errno;
  }
  if (::linkat(fd, from.c_str(), fd, to.c_str(), 0) == 0) {
    ::unlinkat(fd, from.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP) {
    return errno;
  }
  struct stat existing;
  if (::fstatat(fd, to.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    return EEXIST;
  }
  return renameOver(fd, from, to);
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
  for (std::uint32_t n = 2; taken.count(kivmsg::asciiLowered(name)) != 0; ++n) {
    name = numberedFileName(safeName, n);
  }
  taken.insert(kivmsg::asciiLowered(name));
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
  // can only make an entry directly inside the folder. Without --force a
  // name taken already is refused before anything is read for it (an
  // attachment may be large); the rename below refuses it again, should it
  // be taken meanwhile.
  struct stat existing;
  if (!force &&
      ::fstatat(folderFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    result.error = "exists already (--force replaces it)";
    return result;
  }
  // Written under a temporary name, and given its own only when whole: a
  // run stopped part-way (killed, a full disk) leaves no file under a name
  // that a reader would take for the attachment, only a hidden .part file
  // at worst. O_EXCL fails on any existing entry, a link included, without
  // following it.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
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
    const int error = written ? errno : writeError;
    ::unlinkat(folderFd, temporary.c_str(), 0);
    result.error = errorText(error);
    return result;
  }
  // --force renames over the old entry: a link of that name is replaced,
  // not followed.
  const int error = force ? renameOver(folderFd, temporary, name)
                          : renameBeside(folderFd, temporary, name);
  if (error != 0) {
    ::unlinkat(folderFd, temporary.c_str(), 0);
    result.error = error == EEXIST ? "exists already (--force replaces it)"
                                   : errorText(error);
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace kivcli
