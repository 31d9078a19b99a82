// A compound file written from a tree of storages and streams: version 3,
// 512-byte sectors, streams under 4096 bytes in the mini stream. Every
// chain is laid out in one run, so the allocation tables follow from the
// sizes alone and the file is written front to back, each stream's bytes
// asked for as its turn comes: memory holds the tree and the tables, never
// a large stream.

#ifndef KIVMSG_MESSAGE_CFB_WRITER_H_
#define KIVMSG_MESSAGE_CFB_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivmsg {

// Hands `length` bytes on; false stops the writing.
using CfbSink =
    std::function<bool(const unsigned char* data, std::size_t length)>;

struct CfbEntry {
  // At most 31 characters, each byte one UTF-16 code unit; unique within
  // its storage.
  std::string name;
  bool storage = false;
  std::vector<CfbEntry> children;  // of a storage
  std::uint32_t size = 0;          // of a stream
  // Passes the stream's bytes to the sink; what falls short of `size` is
  // written as zeros, what goes past it is dropped. False: the source
  // failed.
  std::function<bool(const CfbSink&)> fill;
};

// Writes a compound file whose root storage holds `root.children` to `fd`.
// Returns 0, or the errno of what failed (EINVAL for a tree the format
// cannot hold, EIO for a source that failed).
[[nodiscard]] int writeCfb(const CfbEntry& root, int fd);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_CFB_WRITER_H_
