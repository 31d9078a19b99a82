// Attachment data written to a descriptor as it is read: the bytes equal
// what reading delivers, for every layout of the chain and every kind of
// output, and a failed write is reported.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "kivmsg/message.h"
#include "message/tags.h"
#include "testing/temp_file.h"
#include "tests/message/msg_builder.h"
#include "tests/message/warning_checks.h"

namespace kivmsg {
namespace {

using kivtest::attachment;
using kivtest::Bytes;
using kivtest::MsgBuilder;

Bytes pattern(std::size_t size, unsigned seed) {
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = static_cast<unsigned char>(i * seed + i / 509);
  }
  return data;
}

Bytes fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

// What writeTo() puts into a regular file.
Bytes intoFile(const AttachmentData& data, int* error) {
  kivtest::TempFile out;
  const int fd = ::open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_GE(fd, 0);
  *error = data.writeTo(fd);
  ::close(fd);
  return fileBytes(out.path);
}

// What writeTo() puts into a pipe, read on another thread.
Bytes intoPipe(const AttachmentData& data, int* error) {
  int fds[2];
  EXPECT_EQ(0, ::pipe(fds));
  Bytes got;
  std::thread reader([&] {
    unsigned char buffer[4096];
    ssize_t n;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
      got.insert(got.end(), buffer, buffer + n);
    }
  });
  *error = data.writeTo(fds[1]);
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);
  return got;
}

struct Layout {
  const char* name;
  int version;       // 3: 512-byte blocks, 4: 4096
  bool interleaved;  // two attachments' blocks taken in turns
  std::size_t size;
};

TEST(AttachmentWriteTo, WritesWhatReadingDeliversForEveryLayoutAndOutput) {
  const Layout layouts[] = {
      {"contiguous, 512-byte blocks", 3, false, 700001},
      {"contiguous, 4096-byte blocks", 4, false, 700001},
      {"interleaved, every run one block", 3, true, 300007},
      {"interleaved, 4096-byte blocks", 4, true, 300007},
      {"small blocks", 3, false, 3001},
      {"empty", 3, false, 0},
  };
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.name);
    const Bytes data = pattern(l.size, 7);
    MsgBuilder b;
    b.cfb() = kivtest::CfbBuilder(l.version);
    b.cfb().interleave(l.interleaved);
    b.streamValue(attachment(0), kIdAttachData, kTypeBinary, data);
    b.streamValue(attachment(1), kIdAttachData, kTypeBinary,
                  pattern(l.size, 13));
    const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
    ASSERT_TRUE(loaded.result.ok());
    const AttachmentData& at = loaded.message().attachments.at(0).data;
    ASSERT_EQ(data, at.bytes());
    int error = -1;
    EXPECT_EQ(data, intoFile(at, &error));
    EXPECT_EQ(0, error);
    EXPECT_EQ(data, intoPipe(at, &error));
    EXPECT_EQ(0, error);
  }
}

TEST(AttachmentWriteTo, GivesZerosWhereTheFileShrankAfterItOpened) {
  const Bytes data = pattern(500000, 3);
  MsgBuilder b;
  b.streamValue(attachment(0), kIdAttachData, kTypeBinary, data);
  kivtest::CfbLayout layout;
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b, &layout);
  const AttachmentData& at = loaded.message().attachments.at(0).data;
  ASSERT_EQ(500000u, at.size());
  // Cut inside the stream: the rest comes out as zeros, as reading gives
  // them.
  const std::string path = attachment(0) + "/" + kivtest::prop("3701", "0102");
  const std::size_t cut =
      layout.blockOffset(layout.streamBlocks.at(path).at(100));
  ASSERT_EQ(0, ::truncate(loaded.file->path.c_str(), off_t(cut)));
  Bytes expected = data;
  std::fill(expected.begin() + 100 * 512, expected.end(), 0);
  int error = -1;
  EXPECT_EQ(expected, intoFile(at, &error));
  EXPECT_EQ(0, error);
}

// A file cut short before it opened: the kernel copies none of the bytes
// that are not there, and the zeros written for them are noted as damage,
// as reading the same data notes them.
TEST(AttachmentWriteTo, NotesTheBytesPastTheEndOfACutFile) {
  const Bytes data = pattern(500000, 5);
  MsgBuilder b;
  b.streamValue(attachment(0), kIdAttachData, kTypeBinary, data);
  kivtest::CfbLayout layout;
  Bytes image = b.build(&layout);
  const std::string path = attachment(0) + "/" + kivtest::prop("3701", "0102");
  // Inside a block: the file has it, but not all of its bytes.
  image.resize(layout.blockOffset(layout.streamBlocks.at(path).at(600)) + 100);
  const kivtest::LoadedImage loaded = kivtest::loadImage(image);
  ASSERT_TRUE(loaded.result.ok());
  const AttachmentData& at = loaded.message().attachments.at(0).data;
  int error = -1;
  const Bytes written = intoFile(at, &error);
  EXPECT_EQ(0, error);
  const std::vector<Warning> warnings = at.warnings();
  EXPECT_TRUE(kivtest::says(warnings, WarningKind::BytesPastEnd,
                            "past the end of the file"))
      << "the zeros went out unsaid: " << ::testing::PrintToString(warnings);
  EXPECT_EQ(at.bytes(), written);
}

TEST(AttachmentWriteTo, ReportsTheWriteThatFailed) {
  MsgBuilder b;
  b.streamValue(attachment(0), kIdAttachData, kTypeBinary, pattern(200000, 5));
  const kivtest::LoadedImage loaded = kivtest::loadBuilt(b);
  const AttachmentData& at = loaded.message().attachments.at(0).data;
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(ENOSPC, at.writeTo(full));
  ::close(full);
  EXPECT_EQ(EBADF, at.writeTo(-1));
  // A read-only descriptor of a regular file: the kernel copy refuses it,
  // and so does the plain write after it.
  kivtest::TempFile out(Bytes{});
  const int readOnly = ::open(out.path.c_str(), O_RDONLY);
  ASSERT_GE(readOnly, 0);
  EXPECT_EQ(EBADF, at.writeTo(readOnly));
  ::close(readOnly);
}

}  // namespace
}  // namespace kivmsg
