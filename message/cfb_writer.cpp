#include "message/cfb_writer.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "container/ssfunctions.h"
#include "message/ascii.h"

namespace kivmsg {
namespace {

using SSFUNCTIONS::AllocTable;
using SSFUNCTIONS::DirTree;
using SSFUNCTIONS::Header;
using SSFUNCTIONS::writeU16;
using SSFUNCTIONS::writeU32;

// Version 3: sectors of 2^9 bytes, mini sectors of 2^6, streams below 4096
// bytes (the one threshold the format allows) in the mini stream.
constexpr std::uint32_t kSectorShift = 9;
constexpr std::uint32_t kMiniSectorShift = 6;
constexpr std::uint32_t kSector = 1u << kSectorShift;
constexpr std::uint32_t kMiniSector = 1u << kMiniSectorShift;
constexpr std::uint32_t kMiniCutoff = 4096;
constexpr std::uint32_t kMaxSectors =
    0xFFFFFFF0;  // the largest id is 0xFFFFFFFA
constexpr std::uint32_t kIdsPerSector = kSector / 4;
constexpr std::uint32_t kHeaderFatEntries = Header::HeaderBatBlocks;

std::uint64_t blocks(std::uint64_t bytes, std::uint32_t unit) {
  return (bytes + unit - 1) / unit;
}

// One directory entry in the order written; index 0 is the root.
struct Node {
  const CfbEntry* entry;
  std::uint32_t left = DirTree::End;
  std::uint32_t right = DirTree::End;
  std::uint32_t child = DirTree::End;
  bool black = true;
  std::uint32_t start = AllocTable::Eof;
  std::uint32_t size = 0;
};

// The directory's order of names: shorter first, then by upper case, ASCII's
// and not the locale's, so that the same tree is written in every program.
bool before(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return a.size() < b.size();
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(asciiUpper(a[i]));
    const auto y = static_cast<unsigned char>(asciiUpper(b[i]));
    if (x != y) {
      return x < y;
    }
  }
  return false;
}

class Layout {
 public:
  std::vector<Node> nodes;

  // False when a name cannot be stored or two siblings share one.
  bool add(const CfbEntry& storage, std::uint32_t self) {
    std::vector<std::uint32_t> kids;
    for (const CfbEntry& child : storage.children) {
      if (child.name.empty() || child.name.size() > 31) {
        return false;
      }
      kids.push_back(static_cast<std::uint32_t>(nodes.size()));
      nodes.push_back(Node{&child});
    }
    std::sort(kids.begin(), kids.end(), [&](std::uint32_t a, std::uint32_t b) {
      return before(nodes[a].entry->name, nodes[b].entry->name);
    });
    for (std::size_t i = 1; i < kids.size(); ++i) {
      if (!before(nodes[kids[i - 1]].entry->name, nodes[kids[i]].entry->name)) {
        return false;
      }
    }
    // Split at the middle: leaves differ in depth by one at most, and
    // those on the last, partial level red make a sound red-black tree.
    std::uint32_t fullLevels = 0;
    while ((std::uint64_t(1) << (fullLevels + 1)) - 1 <= kids.size()) {
      ++fullLevels;
    }
    nodes[self].child = balance(kids, 0, kids.size(), 0, fullLevels);
    for (std::uint32_t k : kids) {
      if (nodes[k].entry->storage && !add(*nodes[k].entry, k)) {
        return false;
      }
    }
    return true;
  }

 private:
  std::uint32_t balance(const std::vector<std::uint32_t>& kids,
                        std::size_t begin, std::size_t end, std::uint32_t depth,
                        std::uint32_t fullLevels) {
    if (begin >= end) {
      return DirTree::End;
    }
    const std::size_t middle = begin + (end - begin) / 2;
    Node& n = nodes[kids[middle]];
    n.black = depth < fullLevels;
    const std::uint32_t left =
        balance(kids, begin, middle, depth + 1, fullLevels);
    const std::uint32_t right =
        balance(kids, middle + 1, end, depth + 1, fullLevels);
    nodes[kids[middle]].left = left;
    nodes[kids[middle]].right = right;
    return kids[middle];
  }
};

class Output {
 public:
  explicit Output(int out) : fd(out) {}
  int error = 0;

  bool write(const unsigned char* data, std::size_t length) {
    while (length > 0 && error == 0) {
      const ssize_t n = ::write(fd, data, length);
      if (n < 0) {
        if (errno != EINTR) {
          error = errno;
        }
        continue;
      }
      data += n;
      length -= static_cast<std::size_t>(n);
      written += static_cast<std::uint64_t>(n);
    }
    return error == 0;
  }
  bool zeros(std::uint64_t count) {
    static const unsigned char none[kSector] = {};
    while (count > 0 && error == 0) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(count, sizeof none));
      write(none, n);
      count -= n;
    }
    return error == 0;
  }
  bool ids(const std::vector<std::uint32_t>& values) {
    std::vector<unsigned char> bytes(values.size() * 4);
    for (std::size_t i = 0; i < values.size(); ++i) {
      writeU32(bytes.data() + 4 * i, values[i]);
    }
    return write(bytes.data(), bytes.size());
  }
  // Writes exactly `size` bytes from `fill`, then zeros up to `unit`.
  bool stream(const CfbEntry& e, std::uint32_t unit) {
    std::uint64_t left = e.size;
    bool sourceOk = true;
    if (e.fill) {
      sourceOk = e.fill([&](const unsigned char* data, std::size_t length) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
        left -= n;
        return write(data, n);
      });
    }
    if (error == 0 && !sourceOk) {
      error = EIO;
    }
    return zeros(left) && zeros((unit - e.size % unit) % unit);
  }
  std::uint64_t written = 0;

 private:
  int fd;
};

}  // namespace

int writeCfb(const CfbEntry& root, int fd) {
  Layout layout;
  layout.nodes.push_back(Node{&root});
  if (!layout.add(root, 0)) {
    return EINVAL;
  }
  std::vector<Node>& nodes = layout.nodes;

  // Places in the mini stream and in the sectors after the tables, in
  // directory order.
  std::uint64_t miniSectors = 0;
  std::uint64_t bigSectors = 0;
  for (Node& n : nodes) {
    if (n.entry->storage || &n == &nodes[0]) {
      continue;
    }
    n.size = n.entry->size;
    if (n.size == 0) {
      continue;
    }
    if (n.size < kMiniCutoff) {
      n.start = static_cast<std::uint32_t>(miniSectors);
      miniSectors += blocks(n.size, kMiniSector);
    } else {
      n.start = static_cast<std::uint32_t>(bigSectors);  // relative for now
      bigSectors += blocks(n.size, kSector);
      if (bigSectors > kMaxSectors) {
        return EINVAL;
      }
    }
  }
  const std::uint64_t dirSectors =
      blocks(nodes.size() * DirTree::EntrySize, kSector);
  const std::uint64_t miniFatSectors = blocks(miniSectors * 4, kSector);
  const std::uint64_t miniStreamSectors =
      blocks(miniSectors * kMiniSector, kSector);
  const std::uint64_t content =
      dirSectors + miniFatSectors + miniStreamSectors + bigSectors;
  std::uint64_t fatSectors = 0;
  std::uint64_t difatSectors = 0;
  for (;;) {
    const std::uint64_t total = content + fatSectors + difatSectors;
    if (total > kMaxSectors) {
      return EINVAL;
    }
    if (fatSectors * kIdsPerSector >= total) {
      break;
    }
    ++fatSectors;
    difatSectors =
        fatSectors > kHeaderFatEntries
            ? blocks(fatSectors - kHeaderFatEntries, kIdsPerSector - 1)
            : 0;
  }
  const std::uint32_t firstDifat = static_cast<std::uint32_t>(fatSectors);
  const std::uint32_t firstDir =
      static_cast<std::uint32_t>(fatSectors + difatSectors);
  const std::uint32_t firstMiniFat =
      static_cast<std::uint32_t>(firstDir + dirSectors);
  const std::uint32_t firstMiniStream =
      static_cast<std::uint32_t>(firstMiniFat + miniFatSectors);
  const std::uint32_t firstBig =
      static_cast<std::uint32_t>(firstMiniStream + miniStreamSectors);
  for (Node& n : nodes) {
    if (!n.entry->storage && &n != &nodes[0] && n.size >= kMiniCutoff) {
      n.start += firstBig;
    }
  }
  nodes[0].start = miniSectors > 0 ? firstMiniStream : AllocTable::Eof;
  nodes[0].size = static_cast<std::uint32_t>(miniSectors * kMiniSector);

  // The FAT: one run per chain.
  std::vector<std::uint32_t> fat;
  fat.reserve(fatSectors * kIdsPerSector);
  const auto run = [&](std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) {
      fat.push_back(i + 1 == count
                        ? AllocTable::Eof
                        : static_cast<std::uint32_t>(fat.size() + 1));
    }
  };
  fat.insert(fat.end(), fatSectors, AllocTable::Bat);
  fat.insert(fat.end(), difatSectors, AllocTable::MetaBat);
  run(dirSectors);
  run(miniFatSectors);
  run(miniStreamSectors);
  for (const Node& n : nodes) {
    if (!n.entry->storage && &n != &nodes[0] && n.size >= kMiniCutoff) {
      run(blocks(n.size, kSector));
    }
  }
  fat.resize(fatSectors * kIdsPerSector, AllocTable::Avail);

  // The container's header record lays the fields out, so that their
  // offsets are written down once (an independent reader, olefile, checks
  // what comes of it in the tests); the rest of the first sector is zeros.
  Header header;
  header.b_shift = kSectorShift;
  header.s_shift = kMiniSectorShift;
  header.threshold = kMiniCutoff;
  header.num_bat = static_cast<std::uint32_t>(fatSectors);
  header.dirent_start = firstDir;
  header.sbat_start = miniFatSectors > 0 ? firstMiniFat : AllocTable::Eof;
  header.num_sbat = static_cast<std::uint32_t>(miniFatSectors);
  header.mbat_start = difatSectors > 0 ? firstDifat : AllocTable::Eof;
  header.num_mbat = static_cast<std::uint32_t>(difatSectors);
  for (std::uint32_t i = 0; i < kHeaderFatEntries; ++i) {
    header.bat_blocks[i] = i < fatSectors ? i : AllocTable::Avail;
  }
  static_assert(Header::Size <= kSector, "the header fits its sector");
  unsigned char headerSector[kSector] = {};
  header.save(headerSector);

  Output out(fd);
  out.write(headerSector, sizeof headerSector);
  out.ids(fat);
  for (std::uint64_t d = 0; d < difatSectors; ++d) {
    std::vector<std::uint32_t> ids(kIdsPerSector, AllocTable::Avail);
    for (std::uint32_t i = 0; i + 1 < kIdsPerSector; ++i) {
      const std::uint64_t fatIndex =
          kHeaderFatEntries + d * (kIdsPerSector - 1) + i;
      if (fatIndex < fatSectors) {
        ids[i] = static_cast<std::uint32_t>(fatIndex);
      }
    }
    ids.back() = d + 1 < difatSectors
                     ? static_cast<std::uint32_t>(firstDifat + d + 1)
                     : AllocTable::Eof;
    out.ids(ids);
  }

  // Whole entries only: each write below lies inside `dir`. Those past the
  // last node are unused: zeros but for links that lead nowhere.
  std::vector<unsigned char> dir(dirSectors * kSector);
  for (std::size_t i = 0; i < dir.size() / DirTree::EntrySize; ++i) {
    unsigned char* p = dir.data() + DirTree::EntrySize * i;
    writeU32(p + DirTree::PrevOffset, DirTree::End);
    writeU32(p + DirTree::NextOffset, DirTree::End);
    writeU32(p + DirTree::ChildOffset, DirTree::End);
    if (i >= nodes.size()) {
      continue;
    }
    const Node& n = nodes[i];
    const std::string& name =
        i == 0 ? std::string("Root Entry") : n.entry->name;
    for (std::size_t c = 0; c < name.size(); ++c) {
      writeU16(p + 2 * c, static_cast<unsigned char>(name[c]));
    }
    writeU16(p + DirTree::NameLengthOffset,
             static_cast<std::uint32_t>(2 * (name.size() + 1)));
    p[DirTree::TypeOffset] = i == 0             ? DirTree::RootType
                             : n.entry->storage ? DirTree::StorageType
                                                : DirTree::StreamType;
    p[DirTree::ColourOffset] = n.black ? 1 : 0;
    writeU32(p + DirTree::PrevOffset, n.left);
    writeU32(p + DirTree::NextOffset, n.right);
    writeU32(p + DirTree::ChildOffset, n.child);
    writeU32(p + DirTree::StartOffset,
             n.entry->storage && i != 0 ? 0 : n.start);
    writeU32(p + DirTree::SizeOffset, n.entry->storage && i != 0 ? 0 : n.size);
  }
  out.write(dir.data(), dir.size());

  std::vector<std::uint32_t> miniFat;
  miniFat.reserve(miniFatSectors * kIdsPerSector);
  for (const Node& n : nodes) {
    if (!n.entry->storage && &n != &nodes[0] && n.size > 0 &&
        n.size < kMiniCutoff) {
      const std::uint64_t count = blocks(n.size, kMiniSector);
      for (std::uint64_t k = 0; k < count; ++k) {
        miniFat.push_back(k + 1 == count
                              ? AllocTable::Eof
                              : static_cast<std::uint32_t>(miniFat.size() + 1));
      }
    }
  }
  miniFat.resize(miniFatSectors * kIdsPerSector, AllocTable::Avail);
  out.ids(miniFat);

  for (const Node& n : nodes) {
    if (!n.entry->storage && &n != &nodes[0] && n.size > 0 &&
        n.size < kMiniCutoff) {
      out.stream(*n.entry, kMiniSector);
    }
  }
  out.zeros(miniStreamSectors * kSector - miniSectors * kMiniSector);
  for (const Node& n : nodes) {
    if (!n.entry->storage && &n != &nodes[0] && n.size >= kMiniCutoff) {
      out.stream(*n.entry, kSector);
    }
  }
  return out.error;
}

}  // namespace kivmsg
