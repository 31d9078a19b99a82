#include "message/stream_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "message/limits.h"

namespace kivmsg {
namespace {

// errno of the first failed write; 0 when all was written.
int writeAll(int out, const unsigned char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(out, data, length);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return errno;
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The errors of a kernel copy that say only that this pair of files cannot
// be copied that way: the copy goes on by other means.
bool cannotCopyThisWay(int error) {
  return error == EXDEV || error == EINVAL || error == ENOSYS ||
         error == EOPNOTSUPP || error == EBADF || error == ETXTBSY ||
         error == EPERM || error == ESPIPE;
}

class Copier {
 public:
  Copier(SSFUNCTIONS::StreamIO& s, int fileFd, int output)
      : stream(s), in(fileFd), out(output), buffer(kCopyBufferBytes) {}

  // Through the buffer: [pos, pos + length) of the stream.
  bool buffered(std::uint32_t pos, std::uint32_t length) {
    while (length > 0 && result.error == 0) {
      const std::uint32_t piece =
          std::min<std::uint32_t>(length, kCopyBufferBytes);
      const std::uint32_t got = stream.read(pos, buffer.data(), piece);
      if (got == 0) {
        break;  // the end of the chain, which deliverable() already knew
      }
      put(buffer.data(), got);
      pos += got;
      length -= got;
    }
    return result.error == 0;
  }

  // `length` bytes of the file from `offset` by the kernel; the part of
  // them that lies past the file's end, or that the file no longer holds,
  // as zeros.
  bool direct(std::uint64_t offset, std::uint64_t length,
              std::uint64_t fileSize) {
    std::uint64_t inFile =
        offset >= fileSize ? 0 : std::min(length, fileSize - offset);
    off_t from = static_cast<off_t>(offset);
    while (inFile > 0 && (copyRange || sendFile)) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(inFile, 1u << 30));
      const ssize_t n =
          copyRange ? ::copy_file_range(in, &from, out, nullptr, want, 0)
                    : ::sendfile(out, in, &from, want);
      if (n > 0) {
        result.bytes += static_cast<std::uint64_t>(n);
        inFile -= static_cast<std::uint64_t>(n);
        length -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) {
        break;  // the file shrank: the rest reads as zeros
      }
      if (errno == EINTR) {
        continue;
      }
      if (!cannotCopyThisWay(errno)) {
        result.error = errno;
        return false;
      }
      (copyRange ? copyRange : sendFile) = false;
    }
    if (inFile > 0) {
      // Neither kernel copy works for these files: the rest of the run by
      // reads, which also gives zeros where they are due.
      return readRun(static_cast<std::uint64_t>(from), length);
    }
    return zeros(length);
  }

  bool kernelCopies() const { return copyRange || sendFile; }

  CopyResult result;

 private:
  void put(const unsigned char* data, std::size_t length) {
    result.error = writeAll(out, data, length);
    if (result.error == 0) {
      result.bytes += length;
    }
  }

  bool readRun(std::uint64_t offset, std::uint64_t length) {
    while (length > 0 && result.error == 0) {
      const std::size_t piece = static_cast<std::size_t>(
          std::min<std::uint64_t>(length, kCopyBufferBytes));
      const ssize_t n =
          ::pread(in, buffer.data(), piece, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        return zeros(length);
      }
      put(buffer.data(), static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
      length -= static_cast<std::uint64_t>(n);
    }
    return result.error == 0;
  }

  bool zeros(std::uint64_t length) {
    if (length == 0) {
      return true;
    }
    std::fill(buffer.begin(), buffer.end(), 0);
    while (length > 0 && result.error == 0) {
      const std::size_t piece = static_cast<std::size_t>(
          std::min<std::uint64_t>(length, buffer.size()));
      put(buffer.data(), piece);
      length -= piece;
    }
    return result.error == 0;
  }

  SSFUNCTIONS::StreamIO& stream;
  int in;
  int out;
  std::vector<unsigned char> buffer;
  bool copyRange = true;
  bool sendFile = true;
};

bool isRegularFile(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

constexpr std::uint64_t kPageBytes = 4096;

CopyResult copyStream(SSFUNCTIONS::StreamIO& stream, int fileFd, int out,
                      std::uint32_t limit) {
  SSFUNCTIONS::StorageIO& io = *stream.storageIO;
  const std::uint32_t size = stream.entry().size;
  // Follows the chain as far as the size needs: what one read of the whole
  // stream would deliver.
  const std::uint32_t total = std::min(stream.deliverable(0, size), limit);
  Copier copier(stream, fileFd, out);
  struct stat in;
  const bool bigBlocks = size >= io.header->threshold;
  const bool kernel = bigBlocks && isRegularFile(out) && fileFd >= 0 &&
                      ::fstat(fileFd, &in) == 0 &&
                      std::uint64_t(in.st_size) == io.fileSize &&
                      io.file.is_open() && io.file.good();
  if (!kernel) {
    copier.buffered(0, total);
    return copier.result;
  }
  // Short runs gather into one buffered span; a long run goes file to file.
  const std::uint64_t blockSize = io.bigBlockTable->blockSize;
  const std::vector<std::uint32_t>& chain = stream.measuredChain();
  std::uint32_t spanStart = 0;
  std::uint32_t pos = 0;
  std::size_t index = 0;
  while (pos < total && copier.result.error == 0) {
    std::size_t run = 1;
    while (index + run < chain.size() &&
           chain[index + run] == chain[index] + run) {
      ++run;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(run * blockSize, total - pos));
    // A run that reaches past the file's end goes through the stream's own
    // reads, which note the missing bytes as damage.
    const bool inFile =
        io.blockOffset(chain[index]) + std::uint64_t(length) <= io.fileSize;
    // The kernel copies page to page: a run whose place in its page differs
    // from its place in the output's goes faster through the buffer.
    const bool samePagePlace =
        io.blockOffset(chain[index]) % kPageBytes == pos % kPageBytes;
    if (length >= kKernelCopyMinBytes && inFile && samePagePlace &&
        copier.kernelCopies()) {
      if (!copier.buffered(spanStart, pos - spanStart) ||
          !copier.direct(io.blockOffset(chain[index]), length, io.fileSize)) {
        break;
      }
      spanStart = pos + length;
    } else if (pos + length - spanStart >= kCopyBufferBytes) {
      if (!copier.buffered(spanStart, pos + length - spanStart)) {
        break;
      }
      spanStart = pos + length;
    }
    pos += length;
    index += run;
  }
  if (copier.result.error == 0) {
    copier.buffered(spanStart, pos - spanStart);
  }
  return copier.result;
}

}  // namespace kivmsg
