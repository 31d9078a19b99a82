#include "cli/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/batch.h"
#include "cli/output.h"
#include "message/open_file.h"

namespace kivcli {
namespace {

constexpr std::size_t kPieceBytes = 1 << 20;
constexpr std::size_t kSignatureBytes = sizeof SSFUNCTIONS::ssfunctions_magic;

// Reads up to `length` bytes into `buffer`: the count, 0 at the end, -1
// with errno set on a failed read.
using ReadSome = std::function<long(char* buffer, std::size_t length)>;

InputBytes readAll(const ReadSome& readSome, std::uint64_t limit) {
  InputBytes input;
  // Read in pieces and joined once at the end: a string grown as it is
  // read would hold up to twice the input at the end, and three times while
  // it grew.
  std::vector<std::string> pieces;
  std::uint64_t total = 0;
  bool signatureChecked = false;
  for (;;) {
    std::string piece(kPieceBytes, '\0');
    std::size_t filled = 0;
    while (filled < piece.size()) {
      const long got = readSome(&piece[filled], piece.size() - filled);
      if (got < 0) {
        input.error = "cannot read: " + errorText(errno) + " (CannotOpen)";
        return input;
      }
      if (got == 0) {
        break;
      }
      filled += std::size_t(got);
    }
    if (total + filled > limit) {
      input.error = "cannot read: longer than " + std::to_string(limit) +
                    " bytes, the most that is held of a file read into "
                    "memory (CannotOpen)";
      return input;
    }
    total += filled;
    piece.resize(filled);
    const bool end = filled < kPieceBytes;
    pieces.push_back(std::move(piece));
    if (!signatureChecked && total >= kSignatureBytes) {
      signatureChecked = true;
      if (std::memcmp(pieces.front().data(), SSFUNCTIONS::ssfunctions_magic,
                      kSignatureBytes) != 0) {
        break;
      }
    }
    if (end) {
      break;
    }
  }
  input.bytes.reserve(total);
  for (std::string& piece : pieces) {
    input.bytes += piece;
    std::string().swap(piece);
  }
  return input;
}

}  // namespace

std::string inputBaseName(const std::string& file) {
  return file == kStandardInputName
             ? "stdin"
             : std::filesystem::path(file).filename().string();
}

bool readIntoMemory(const std::string& file) {
  if (file == kStandardInputName) {
    return true;
  }
  struct stat status;
  // A name that does not stat is left to the load, which says why.
  if (::stat(file.c_str(), &status) != 0) {
    return false;
  }
  return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) &&
         !S_ISBLK(status.st_mode);
}

std::uint64_t maxInputBytes() {
  return std::min<std::uint64_t>(UINT32_MAX, memoryThisProcessMayTake());
}

InputBytes readWhole(const std::string& file, std::istream& standardInput,
                     std::uint64_t limit) {
  if (file == kStandardInputName) {
    return readAll(
        [&](char* buffer, std::size_t length) -> long {
          if (!standardInput.good()) {
            return 0;
          }
          standardInput.read(buffer, static_cast<std::streamsize>(length));
          if (standardInput.bad()) {
            errno = EIO;
            return -1;
          }
          return static_cast<long>(standardInput.gcount());
        },
        limit);
  }
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {std::string(),
            "cannot open: " + errorText(errno) + " (CannotOpen)"};
  }
  InputBytes input = readAll(
      [&](char* buffer, std::size_t length) -> long {
        for (;;) {
          const ssize_t n = ::read(fd, buffer, length);
          if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
          }
        }
      },
      limit);
  ::close(fd);
  return input;
}

kivmsg::LoadResult loadInput(const std::string& file,
                             std::istream& standardInput, std::string* kept) {
  if (!readIntoMemory(file)) {
    return kivmsg::load(file);
  }
  InputBytes input = readWhole(file, standardInput, maxInputBytes());
  if (!input.error.empty()) {
    kivmsg::LoadResult failed;
    failed.result = kivmsg::OpenResult::CannotOpen;
    failed.error = std::move(input.error);
    return failed;
  }
  if (kept != nullptr) {
    *kept = input.bytes;
  }
  return kivmsg::loadBytes(std::move(input.bytes));
}

InputStorage openInputStorage(const std::string& file,
                              std::istream& standardInput) {
  InputStorage opened;
  kivmsg::StorageOpening opening{SSFUNCTIONS::Storage::CannotOpen, 0};
  if (readIntoMemory(file)) {
    InputBytes input = readWhole(file, standardInput, maxInputBytes());
    if (!input.error.empty()) {
      opened.error = std::move(input.error);
      return opened;
    }
    opened.inMemory = true;
    opened.storage = std::make_unique<SSFUNCTIONS::Storage>(
        SSFUNCTIONS::MemoryFile{std::move(input.bytes)});
    opening.result = opened.storage->open() ? SSFUNCTIONS::Storage::Success
                                            : opened.storage->result();
  } else {
    opened.storage = std::make_unique<SSFUNCTIONS::Storage>(file);
    opening = kivmsg::openStorage(*opened.storage, file);
  }
  if (opening.result != SSFUNCTIONS::Storage::Success) {
    opened.storage.reset();
    opened.error = kivmsg::openFailureReason(
        static_cast<kivmsg::OpenResult>(opening.result), opening.error);
  }
  return opened;
}

}  // namespace kivcli
