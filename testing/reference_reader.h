// A second reader of compound files, written for plainness, not speed: it
// reads tables, directory and streams straight from the file's bytes, block
// by block, with none of the runs, caches, lazy chains or lookup maps of the
// real reader. It keeps the real reader's documented choices (lists no
// longer than the blocks the file has, a chain cut before its first repeat,
// missing bytes read as zero), so that where the two disagree, one of the
// real reader's shortcuts is wrong. For files that opened with Success.

#ifndef KIVMSG_TESTING_REFERENCE_READER_H_
#define KIVMSG_TESTING_REFERENCE_READER_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace kivrobust {

struct ReferenceEntry {
  bool valid = false;
  std::string name;
  bool dir = false;
  std::uint32_t size = 0, start = 0, prev = 0, next = 0, child = 0;
};

class ReferenceReader {
 public:
  explicit ReferenceReader(const std::vector<unsigned char>& file);

  // The bytes that one read of `limit` bytes from `pos` of a stream with
  // this start and size delivers.
  std::vector<unsigned char> read(std::uint32_t start, std::uint32_t size,
                                  std::uint32_t pos, std::uint32_t limit);
  // The children of entry `index` in the directory's order: the pre-order
  // of the sibling tree that the format document's recursion gives, each
  // entry once, walked with a stack of our own (a sibling chain is as long
  // as the directory).
  std::vector<std::uint32_t> children(std::uint32_t index) const;
  // The entry that a "/"-separated path names, or 0xFFFFFFFF: of the
  // children that bear a name, the last. Each sibling tree is listed and
  // indexed by name once, so that a lookup per entry stays linear.
  std::uint32_t find(const std::string& path) const;

  std::vector<ReferenceEntry> entries;
  std::vector<std::uint32_t> bigTable, smallTable, containerBlocks;

 private:
  std::uint32_t at(std::uint64_t offset) const;  // a 32-bit word, 0 past EOF
  void copy(std::uint64_t offset, std::uint32_t length,
            std::vector<unsigned char>& out) const;
  std::vector<std::uint32_t> chain(const std::vector<std::uint32_t>& table,
                                   std::uint32_t start,
                                   std::uint64_t limit) const;
  // A sibling tree, by the entry at its top: its entries in order, and the
  // last of each name that find() may take.
  struct SiblingTree {
    std::vector<std::uint32_t> order;
    std::unordered_map<std::string, std::uint32_t> byName;
  };
  const SiblingTree& siblingTree(std::uint32_t top) const;

  const std::vector<unsigned char>& bytes;
  std::uint32_t fileSize;
  std::uint32_t bigSize = 512, smallSize = 64;
  std::uint32_t fileBlocks = 0;
  // The chain of the stream read last, for sequential reads.
  std::uint32_t chainStart = 0xFFFFFFFF;
  bool chainSmall = false;
  std::vector<std::uint32_t> streamChain;
  // Sibling trees listed so far; storages that share one list it once.
  mutable std::unordered_map<std::uint32_t, SiblingTree> siblingTrees;
  // Per entry, the walk that last listed it: each walk a new number, so no
  // walk clears marks the size of the directory.
  mutable std::vector<std::uint32_t> listedBy;
  mutable std::uint32_t walks = 0;
};

}  // namespace kivrobust

#endif  // KIVMSG_TESTING_REFERENCE_READER_H_
