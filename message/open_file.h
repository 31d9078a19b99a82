// The open compound file behind a loaded model, kept open while anything
// can still read from it, and the source an AttachmentData reads through.

#ifndef KIVMSG_MESSAGE_OPEN_FILE_H_
#define KIVMSG_MESSAGE_OPEN_FILE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container/ssfunctions.h"
#include "kivmsg/message.h"

namespace kivmsg {
namespace detail {

// Owned jointly by the Message and every AttachmentData of the file. The
// container keeps a file position and caches, so reads take the lock.
struct OpenFile {
  explicit OpenFile(const std::string& path) : storage(path) {}
  explicit OpenFile(SSFUNCTIONS::MemoryFile bytes)
      : storage(std::move(bytes)) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // The file opened once more for the kernel's file-to-file copies, when
  // the first copy asks for it; -1 when it cannot be opened or the bytes
  // are in memory. Under the lock.
  int descriptor();

  // Up to `bytes` of the budget that the file's attachments share
  // (kAttachmentBytesPerFileByte), taken for good: what one data source may
  // deliver. Under the lock.
  std::uint32_t grantAttachmentBytes(std::uint32_t bytes);

  SSFUNCTIONS::Storage storage;
  std::mutex lock;

 private:
  int fd = -1;
  bool triedOpen = false;
  // Set at the first grant, once the file is open.
  std::optional<std::uint64_t> attachmentBytesLeft;
};

// One attachment's data stream. The stream object, and with it the part of
// the block chain already followed, is kept between reads, so reading in
// pieces costs what reading once does. At its first size, read or copy it
// takes what its chain delivers from the file's attachment budget, once:
// where the budget has less left (entries sharing blocks), the data is cut
// there, and warnings() says so.
class DataSource {
 public:
  DataSource(std::shared_ptr<OpenFile> file, std::uint32_t entry);

  // An AttachmentData reading the stream of directory entry `entry`.
  static AttachmentData make(std::shared_ptr<OpenFile> file,
                             std::uint32_t entry);

  std::uint32_t declaredSize();
  std::uint32_t size();
  [[nodiscard]] std::size_t read(std::uint64_t offset, unsigned char* buffer,
                                 std::size_t length);
  std::vector<Warning> warnings();
  [[nodiscard]] int writeTo(int out);

 private:
  SSFUNCTIONS::Stream& stream();  // under the lock
  // What this source delivers: its chain's bytes, as far as the budget
  // granted them. Under the lock.
  std::uint32_t granted();

  std::shared_ptr<OpenFile> file;
  std::uint32_t entry;
  std::unique_ptr<SSFUNCTIONS::Stream> opened;
  bool sized = false;
  std::uint32_t deliverable = 0;  // what the chain delivers
  std::uint32_t allowed = 0;      // of that, what the budget granted
};

}  // namespace detail

// How opening a file went: the container's result code, never Success for
// a file that did not open, and for CannotOpen the errno of the open that
// failed (0 where none did), for openFailureReason().
struct StorageOpening {
  int result;
  int error;
};

// Opens `storage` on `path`. A folder is refused as CannotOpen (EISDIR)
// before the container sees it.
[[nodiscard]] StorageOpening openStorage(SSFUNCTIONS::Storage& storage,
                                         const std::string& path);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_OPEN_FILE_H_
