// Attachment data read from the open file when asked, never at load.

#include <algorithm>
#include <limits>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "kivmsg/message.h"
#include "message/limits.h"
#include "message/open_file.h"
#include "message/raise_warning.h"
#include "message/stream_copy.h"

namespace kivmsg {
namespace detail {

OpenFile::~OpenFile() {
  if (fd >= 0) {
    ::close(fd);
  }
}

int OpenFile::descriptor() {
  if (!triedOpen) {
    triedOpen = true;
    const SSFUNCTIONS::StorageIO* io = storage.storageIO.get();
    // Bytes in memory have no file for the kernel to copy from.
    if (io != nullptr && !io->inMemory) {
      fd = ::open(io->fileName.c_str(), O_RDONLY | O_CLOEXEC);
    }
  }
  return fd;
}

std::uint32_t OpenFile::grantAttachmentBytes(std::uint32_t bytes) {
  if (!attachmentBytesLeft) {
    attachmentBytesLeft = kAttachmentBytesPerFileByte * storage.fileSize();
  }
  const auto granted = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(bytes, *attachmentBytesLeft));
  *attachmentBytesLeft -= granted;
  return granted;
}

DataSource::DataSource(std::shared_ptr<OpenFile> f, std::uint32_t e)
    : file(std::move(f)), entry(e) {}

AttachmentData DataSource::make(std::shared_ptr<OpenFile> file,
                                std::uint32_t entry) {
  AttachmentData data;
  data.source = std::make_shared<DataSource>(std::move(file), entry);
  return data;
}

SSFUNCTIONS::Stream& DataSource::stream() {
  if (!opened) {
    const SSFUNCTIONS::DirEntry* e = file->storage.entryAt(entry);
    opened = std::make_unique<SSFUNCTIONS::Stream>(
        &file->storage, entry, e != nullptr ? e->name : std::string());
  }
  return *opened;
}

std::uint32_t DataSource::declaredSize() {
  std::lock_guard<std::mutex> hold(file->lock);
  return stream().size();
}

std::uint32_t DataSource::granted() {
  if (!sized) {
    SSFUNCTIONS::Stream& s = stream();
    s.seek(0);
    deliverable = s.deliverable(s.size());
    allowed = file->grantAttachmentBytes(deliverable);
    sized = true;
  }
  return allowed;
}

std::uint32_t DataSource::size() {
  std::lock_guard<std::mutex> hold(file->lock);
  return granted();
}

std::size_t DataSource::read(std::uint64_t offset, unsigned char* buffer,
                             std::size_t length) {
  std::lock_guard<std::mutex> hold(file->lock);
  const std::uint32_t end = granted();
  if (offset >= end || length == 0) {
    return 0;
  }
  const std::uint32_t want =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(length, end - offset));
  SSFUNCTIONS::Stream& s = stream();
  s.seek(static_cast<std::uint32_t>(offset));
  return s.read(buffer, want);
}

std::vector<Warning> DataSource::warnings() {
  std::lock_guard<std::mutex> hold(file->lock);
  std::vector<Warning> said;
  if (opened) {
    raiseNotes(said, opened->damageNotes());
  }
  if (allowed < deliverable) {
    raiseWarning(said, WarningKind::LimitReached,
                 "only the first " + std::to_string(allowed) + " of its " +
                     std::to_string(deliverable) +
                     " bytes are read: the file's attachments have together "
                     "delivered as many bytes as the file holds (entries "
                     "that share blocks)");
  }
  return said;
}

int DataSource::writeTo(int out) {
  std::lock_guard<std::mutex> hold(file->lock);
  const std::uint32_t end = granted();
  SSFUNCTIONS::Stream& s = stream();
  if (!s.reader) {
    return 0;
  }
  return copyStream(*s.reader, file->descriptor(), out, end).error;
}

}  // namespace detail

AttachmentData::AttachmentData() = default;
AttachmentData::~AttachmentData() = default;
AttachmentData::AttachmentData(const AttachmentData&) = default;
AttachmentData& AttachmentData::operator=(const AttachmentData&) = default;
AttachmentData::AttachmentData(AttachmentData&&) noexcept = default;
AttachmentData& AttachmentData::operator=(AttachmentData&&) noexcept = default;

bool AttachmentData::present() const {
  return source != nullptr;
}

std::uint32_t AttachmentData::declaredSize() const {
  return source ? source->declaredSize() : 0;
}

std::uint32_t AttachmentData::size() const {
  return source ? source->size() : 0;
}

std::size_t AttachmentData::read(std::uint64_t offset, unsigned char* buffer,
                                 std::size_t length) const {
  return source ? source->read(offset, buffer, length) : 0;
}

std::vector<Warning> AttachmentData::warnings() const {
  return source ? source->warnings() : std::vector<Warning>();
}

int AttachmentData::writeTo(int fd) const {
  return source ? source->writeTo(fd) : 0;
}

Bytes AttachmentData::bytes() const {
  Bytes all(size());
  const std::size_t got = read(0, all.data(), all.size());
  all.resize(got);
  return all;
}

}  // namespace kivmsg
