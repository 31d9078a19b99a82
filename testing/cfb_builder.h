// Writes small compound files in memory for tests, benchmarks and fuzz
// seeds. It lays the file out on its own, from the format document, and
// never calls the reader's save operations: a mistake made in both the
// reader and the writer would otherwise cancel out and hide.
//
// The layout it reports (CfbLayout) says where every table, entry and block
// landed, so that a test can damage one field of a sound file.

#ifndef KIVMSG_TESTING_CFB_BUILDER_H_
#define KIVMSG_TESTING_CFB_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivtest {

using Bytes = std::vector<unsigned char>;

// The chars of `s` as bytes, zero bytes included.
Bytes bytes(const std::string& s);
// Each char of `ascii` followed by a zero byte: UTF-16LE for 7-bit text.
Bytes utf16le(const std::string& ascii);
// The name of a property stream: "__substg1.0_" + id + type.
std::string prop(const std::string& id, const std::string& type);

// Little-endian stores into an image; the image grows when the field lies
// past its end, so a test can also append.
void patchU16(Bytes& image, std::size_t offset, std::uint32_t value);
void patchU32(Bytes& image, std::size_t offset, std::uint32_t value);

// Where things landed in a built file, for damaging it after layout.
struct CfbLayout {
  std::uint32_t blockSize = 512;  // 512 or 4096
  std::uint32_t smallBlockSize = 64;
  std::size_t fileSize = 0;
  // Full path ("/" for the root, "/a/s") -> directory index.
  std::map<std::string, std::uint32_t> entryIndex;
  std::uint32_t entryCount = 0;  // entries written, free slots excluded
  std::vector<std::uint32_t> fatBlocks, difatBlocks, miniFatBlocks,
      directoryBlocks, miniStreamBlocks;
  // Path -> its blocks, small block numbers for streams in the mini stream.
  std::map<std::string, std::vector<std::uint32_t>> streamBlocks;
  std::set<std::string> miniStreams;  // paths of streams in small blocks

  // File offset of big block n: (n + 1) * blockSize.
  std::size_t blockOffset(std::uint32_t block) const;
  // File offset of directory entry `index` (128 bytes).
  std::size_t entryOffset(std::uint32_t index) const;
  // File offset of the big-block table's link of `block`.
  std::size_t fatEntryOffset(std::uint32_t block) const;
  // File offset of the small-block table's link of `smallBlock`.
  std::size_t miniFatEntryOffset(std::uint32_t smallBlock) const;
  // File offset of small block m inside the mini stream's container blocks.
  std::size_t smallBlockOffset(std::uint32_t smallBlock) const;
  // The position of DIFAT entry i (the big-table block number beyond the
  // header's 109) in the file.
  std::size_t difatEntryOffset(std::uint32_t i) const;
};

// The order in which a storage's children are set into their sibling tree,
// and the tree's shape over that order (in-order: left subtree, node, right).
enum class ChildOrder {
  Sorted,     // the format's order: shorter names first, then upper-cased
  Insertion,  // as added
};
enum class TreeShape {
  Balanced,    // the middle child is the root, halves below it
  RightChain,  // each child the `next` (right) sibling of the one before
  LeftChain,   // each child the `prev` (left) sibling of the one after
};

// Builds one compound file from a tree of storages and streams.
class CfbBuilder {
 public:
  // 3: 512-byte blocks; 4: 4096-byte blocks.
  explicit CfbBuilder(int majorVersion = 3);

  // "/a/b": intermediate storages are made as needed. Adding a path twice
  // keeps one entry (a stream's data is replaced).
  CfbBuilder& addStorage(const std::string& path);
  CfbBuilder& addStream(const std::string& path, const Bytes& data);
  CfbBuilder& addStream(const std::string& path, const std::string& data);
  // Adds a child under `parentPath` whose name may hold "/" or any byte;
  // `key` is the path by which the layout reports it.
  CfbBuilder& addRawStream(const std::string& parentPath,
                           const std::string& name, const Bytes& data,
                           const std::string& key);

  // Sibling trees: how every storage's children are linked (pre-order of
  // RightChain equals the order; of LeftChain its reverse).
  CfbBuilder& childOrder(ChildOrder order);
  CfbBuilder& treeShape(TreeShape shape);
  // At least this many big-table blocks, the extra ones all free: more
  // than 109 makes the file use the meta table.
  CfbBuilder& minFatBlocks(std::uint32_t count);
  // Allocates the blocks of all big streams, and the small blocks of all
  // small streams, in turns (one block each), so no chain is contiguous.
  CfbBuilder& interleave(bool on);
  // Block sizes the format does not use but the reader accepts: 2^shift
  // bytes for big blocks (7 to 20; the header field follows, the version
  // stays), 2^shift for small ones (0 to 12). Blocks below 512 bytes that
  // overlap the header are left out of use.
  CfbBuilder& blockShift(std::uint32_t shift);
  CfbBuilder& smallBlockShift(std::uint32_t shift);
  // Free directory slots after the last entry (to fill its block, at least).
  CfbBuilder& extraDirectoryEntries(std::uint32_t count);

  Bytes build() const;  // a sound file
  Bytes build(CfbLayout* layout) const;

 private:
  struct Node {
    std::string name;  // one byte per code unit
    bool storage = false;
    Bytes data;
    std::vector<std::size_t> children;  // node indexes, in insertion order
    std::string key;                    // full path, for the layout
  };
  std::size_t findOrAdd(std::size_t parent, const std::string& name,
                        bool storage, const std::string& key);
  std::size_t storageAt(const std::string& path);

  int major;
  std::vector<Node> nodes;                   // node 0 is the root
  std::map<std::string, std::size_t> byKey;  // full path -> node
  ChildOrder order = ChildOrder::Sorted;
  TreeShape shape = TreeShape::Balanced;
  std::uint32_t fatMinimum = 0;
  bool interleaved = false;
  std::uint32_t spareEntries = 0;
  std::uint32_t bigShift = 0;  // 0: from the version
  std::uint32_t smallShift = 6;
};

// Compares two names in the format's sibling order: shorter first, then by
// upper-cased bytes. True when `a` comes before `b`.
bool cfbNameLess(const std::string& a, const std::string& b);

}  // namespace kivtest

#endif  // KIVMSG_TESTING_CFB_BUILDER_H_
