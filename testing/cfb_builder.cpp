// Lays out a compound file as [MS-CFB] describes it: header, big-block
// table (FAT), meta table (DIFAT) when the header's 109 slots do not hold
// the FAT's blocks, directory, small-block table (MiniFAT), the mini stream
// and the big streams. The block order is ours; the format allows any.

#include "testing/cfb_builder.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace kivtest {

namespace {

// clang-format off
// Header offsets ([MS-CFB] 2.2).
constexpr std::size_t kSignature      = 0;
constexpr std::size_t kMinorVersion   = 24;
constexpr std::size_t kMajorVersion   = 26;
constexpr std::size_t kByteOrder      = 28;
constexpr std::size_t kSectorShift    = 30;
constexpr std::size_t kMiniShift      = 32;
constexpr std::size_t kDirSectors     = 40;
constexpr std::size_t kFatSectors     = 44;
constexpr std::size_t kDirStart       = 48;
constexpr std::size_t kMiniCutoff     = 56;
constexpr std::size_t kMiniFatStart   = 60;
constexpr std::size_t kMiniFatSectors = 64;
constexpr std::size_t kDifatStart     = 68;
constexpr std::size_t kDifatSectors   = 72;
constexpr std::size_t kHeaderDifat    = 76;

// Directory entry offsets ([MS-CFB] 2.6.1).
constexpr std::size_t kEntryNameLength = 64;
constexpr std::size_t kEntryType       = 66;
constexpr std::size_t kEntryColour     = 67;
constexpr std::size_t kEntryLeft       = 68;
constexpr std::size_t kEntryRight      = 72;
constexpr std::size_t kEntryChild      = 76;
constexpr std::size_t kEntryStart      = 116;
constexpr std::size_t kEntrySize       = 120;
// clang-format on

constexpr std::uint32_t kFree = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSect = 0xFFFFFFFD;
constexpr std::uint32_t kDifSect = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kHeaderDifatSlots = 109;
constexpr std::uint32_t kMiniCutoffBytes = 4096;
constexpr std::uint32_t kEntryBytes = 128;
constexpr std::size_t kMaxNameChars = 31;

const unsigned char kMagic[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                 0xA1, 0xB1, 0x1A, 0xE1};

std::uint32_t ceilDiv(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>((a + b - 1) / b);
}

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos)
      slash = path.size();
    if (slash > pos)
      parts.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return parts;
}

std::string joinKey(const std::string& parentKey, const std::string& name) {
  return parentKey == "/" ? "/" + name : parentKey + "/" + name;
}

// Sets the sibling links of `order` (in-order sequence) into left/right and
// returns the tree's root. Balanced recursion is only log(n) deep.
std::uint32_t balanced(const std::vector<std::uint32_t>& order,
                       std::size_t begin, std::size_t end,
                       std::vector<std::uint32_t>& left,
                       std::vector<std::uint32_t>& right) {
  if (begin >= end)
    return kNoStream;
  const std::size_t mid = begin + (end - begin) / 2;
  const std::uint32_t node = order[mid];
  left[node] = balanced(order, begin, mid, left, right);
  right[node] = balanced(order, mid + 1, end, left, right);
  return node;
}

}  // namespace

Bytes bytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes utf16le(const std::string& ascii) {
  Bytes out;
  out.reserve(ascii.size() * 2);
  for (char c : ascii) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
  }
  return out;
}

std::string prop(const std::string& id, const std::string& type) {
  return "__substg1.0_" + id + type;
}

void patchU16(Bytes& image, std::size_t offset, std::uint32_t value) {
  if (image.size() < offset + 2)
    image.resize(offset + 2);
  image[offset] = static_cast<unsigned char>(value);
  image[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void patchU32(Bytes& image, std::size_t offset, std::uint32_t value) {
  if (image.size() < offset + 4)
    image.resize(offset + 4);
  for (int i = 0; i < 4; ++i) {
    image[offset + i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

bool cfbNameLess(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return a.size() < b.size();
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int ca = std::toupper(static_cast<unsigned char>(a[i]));
    const int cb = std::toupper(static_cast<unsigned char>(b[i]));
    if (ca != cb)
      return ca < cb;
  }
  return false;
}

std::size_t CfbLayout::blockOffset(std::uint32_t block) const {
  return (std::size_t(block) + 1) * blockSize;
}

std::size_t CfbLayout::entryOffset(std::uint32_t index) const {
  const std::size_t byte = std::size_t(index) * kEntryBytes;
  return blockOffset(directoryBlocks.at(byte / blockSize)) + byte % blockSize;
}

std::size_t CfbLayout::fatEntryOffset(std::uint32_t block) const {
  const std::size_t perBlock = blockSize / 4;
  return blockOffset(fatBlocks.at(block / perBlock)) + (block % perBlock) * 4;
}

std::size_t CfbLayout::miniFatEntryOffset(std::uint32_t smallBlock) const {
  const std::size_t perBlock = blockSize / 4;
  return blockOffset(miniFatBlocks.at(smallBlock / perBlock)) +
         (smallBlock % perBlock) * 4;
}

std::size_t CfbLayout::smallBlockOffset(std::uint32_t smallBlock) const {
  const std::size_t byte = std::size_t(smallBlock) * smallBlockSize;
  return blockOffset(miniStreamBlocks.at(byte / blockSize)) + byte % blockSize;
}

std::size_t CfbLayout::difatEntryOffset(std::uint32_t i) const {
  const std::size_t perBlock = blockSize / 4 - 1;
  return blockOffset(difatBlocks.at(i / perBlock)) + (i % perBlock) * 4;
}

CfbBuilder::CfbBuilder(int majorVersion) : major(majorVersion) {
  if (major != 3 && major != 4) {
    throw std::invalid_argument("major version must be 3 or 4");
  }
  Node root;
  root.name = "Root Entry";
  root.storage = true;
  root.key = "/";
  nodes.push_back(root);
  byKey["/"] = 0;
}

std::size_t CfbBuilder::findOrAdd(std::size_t parent, const std::string& name,
                                  bool storage, const std::string& key) {
  auto found = byKey.find(key);
  if (found != byKey.end()) {
    if (nodes[found->second].storage != storage) {
      throw std::invalid_argument("path used as stream and storage: " + key);
    }
    return found->second;
  }
  Node node;
  node.name = name;
  node.storage = storage;
  node.key = key;
  nodes.push_back(std::move(node));
  const std::size_t index = nodes.size() - 1;
  nodes[parent].children.push_back(index);
  byKey[key] = index;
  return index;
}

std::size_t CfbBuilder::storageAt(const std::string& path) {
  std::size_t current = 0;
  std::string key = "/";
  for (const std::string& part : splitPath(path)) {
    key = joinKey(key, part);
    current = findOrAdd(current, part, true, key);
  }
  return current;
}

CfbBuilder& CfbBuilder::addStorage(const std::string& path) {
  storageAt(path);
  return *this;
}

CfbBuilder& CfbBuilder::addStream(const std::string& path, const Bytes& data) {
  const std::vector<std::string> parts = splitPath(path);
  if (parts.empty())
    throw std::invalid_argument("a stream needs a name");
  std::string parentPath;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parentPath += "/" + parts[i];
  }
  const std::size_t parent = storageAt(parentPath);
  const std::string key = joinKey(nodes[parent].key, parts.back());
  const std::size_t index = findOrAdd(parent, parts.back(), false, key);
  nodes[index].data = data;
  return *this;
}

CfbBuilder& CfbBuilder::addStream(const std::string& path,
                                  const std::string& data) {
  return addStream(path, bytes(data));
}

CfbBuilder& CfbBuilder::addRawStream(const std::string& parentPath,
                                     const std::string& name, const Bytes& data,
                                     const std::string& key) {
  const std::size_t parent = storageAt(parentPath);
  const std::size_t index = findOrAdd(parent, name, false, key);
  nodes[index].data = data;
  return *this;
}

CfbBuilder& CfbBuilder::childOrder(ChildOrder o) {
  order = o;
  return *this;
}

CfbBuilder& CfbBuilder::treeShape(TreeShape s) {
  shape = s;
  return *this;
}

CfbBuilder& CfbBuilder::minFatBlocks(std::uint32_t count) {
  fatMinimum = count;
  return *this;
}

CfbBuilder& CfbBuilder::interleave(bool on) {
  interleaved = on;
  return *this;
}

CfbBuilder& CfbBuilder::blockShift(std::uint32_t shift) {
  if (shift < 7 || shift > 20)
    throw std::invalid_argument("block shift");
  bigShift = shift;
  return *this;
}

CfbBuilder& CfbBuilder::smallBlockShift(std::uint32_t shift) {
  if (shift > 12)
    throw std::invalid_argument("small block shift");
  smallShift = shift;
  return *this;
}

CfbBuilder& CfbBuilder::extraDirectoryEntries(std::uint32_t count) {
  spareEntries = count;
  return *this;
}

Bytes CfbBuilder::build() const {
  return build(nullptr);
}

Bytes CfbBuilder::build(CfbLayout* layoutOut) const {
  CfbLayout layout;
  const std::uint32_t shift = bigShift ? bigShift : (major == 4 ? 12 : 9);
  layout.blockSize = 1u << shift;
  layout.smallBlockSize = 1u << smallShift;
  const std::uint32_t bs = layout.blockSize;
  const std::uint32_t smallBlock = layout.smallBlockSize;
  // Blocks below 512 bytes: the first ones overlap the header and are kept
  // out of use.
  const std::uint32_t reserved = bs < 512 ? 512 / bs - 1 : 0;
  const std::uint32_t perBlock = bs / 4;
  const std::uint32_t entryCount = static_cast<std::uint32_t>(nodes.size());
  layout.entryCount = entryCount;

  // Which streams go where; entry index = node index.
  std::vector<std::uint32_t> smallStreams, bigStreams;
  for (std::uint32_t i = 1; i < entryCount; ++i) {
    const Node& n = nodes[i];
    if (n.storage || n.data.empty())
      continue;
    (n.data.size() < kMiniCutoffBytes ? smallStreams : bigStreams).push_back(i);
  }

  // Hands out `count(stream)` consecutive numbers per stream, or one each in
  // turns when interleaving, starting at `first`.
  auto allocate =
      [&](const std::vector<std::uint32_t>& streams, std::uint32_t unit,
          std::uint32_t first,
          std::map<std::uint32_t, std::vector<std::uint32_t>>& chains) {
        std::uint32_t next = first;
        if (!interleaved) {
          for (std::uint32_t s : streams) {
            const std::uint32_t n = ceilDiv(nodes[s].data.size(), unit);
            for (std::uint32_t k = 0; k < n; ++k)
              chains[s].push_back(next++);
          }
          return next;
        }
        bool more = true;
        for (std::uint32_t round = 0; more; ++round) {
          more = false;
          for (std::uint32_t s : streams) {
            if (round < ceilDiv(nodes[s].data.size(), unit)) {
              chains[s].push_back(next++);
              more = true;
            }
          }
        }
        return next;
      };

  std::map<std::uint32_t, std::vector<std::uint32_t>> smallChains, bigChains;
  const std::uint32_t smallCount =
      allocate(smallStreams, smallBlock, 0, smallChains);
  const std::uint32_t miniStreamBlocks =
      ceilDiv(std::uint64_t(smallCount) * smallBlock, bs);
  const std::uint32_t miniFatBlocks =
      ceilDiv(std::uint64_t(smallCount) * 4, bs);
  const std::uint32_t slots = entryCount + spareEntries;
  const std::uint32_t directoryBlocks =
      ceilDiv(std::uint64_t(slots) * kEntryBytes, bs);
  std::uint64_t bigBlocks = 0;
  for (std::uint32_t s : bigStreams) {
    bigBlocks += ceilDiv(nodes[s].data.size(), bs);
  }
  const std::uint64_t dataBlocks =
      reserved + directoryBlocks + miniFatBlocks + miniStreamBlocks + bigBlocks;

  // The FAT must describe every block, its own and the DIFAT's included.
  std::uint32_t fatCount = std::max<std::uint32_t>(fatMinimum, 1);
  std::uint32_t difatCount = 0;
  for (;;) {
    difatCount = fatCount > kHeaderDifatSlots
                     ? ceilDiv(fatCount - kHeaderDifatSlots, perBlock - 1)
                     : 0;
    const std::uint32_t needed =
        ceilDiv(dataBlocks + fatCount + difatCount, perBlock);
    if (needed <= fatCount)
      break;
    fatCount = needed;
  }

  // Block numbering: FAT, DIFAT, directory, MiniFAT, mini stream, streams.
  std::uint32_t next = reserved;
  auto take = [&next](std::uint32_t n, std::vector<std::uint32_t>& out) {
    for (std::uint32_t k = 0; k < n; ++k)
      out.push_back(next++);
  };
  take(fatCount, layout.fatBlocks);
  take(difatCount, layout.difatBlocks);
  take(directoryBlocks, layout.directoryBlocks);
  take(miniFatBlocks, layout.miniFatBlocks);
  take(miniStreamBlocks, layout.miniStreamBlocks);
  const std::uint32_t totalBlocks = allocate(bigStreams, bs, next, bigChains);

  Bytes image(std::max<std::size_t>(512, (std::size_t(totalBlocks) + 1) * bs),
              0);
  layout.fileSize = image.size();

  // Header.
  std::copy(kMagic, kMagic + 8, image.begin() + kSignature);
  patchU16(image, kMinorVersion, 0x3E);
  patchU16(image, kMajorVersion, static_cast<std::uint32_t>(major));
  patchU16(image, kByteOrder, 0xFFFE);
  patchU16(image, kSectorShift, shift);
  patchU16(image, kMiniShift, smallShift);
  // Version 3 files must leave the directory sector count at zero.
  patchU32(image, kDirSectors, major == 4 ? directoryBlocks : 0);
  patchU32(image, kFatSectors, fatCount);
  patchU32(image, kDirStart, layout.directoryBlocks.front());
  patchU32(image, kMiniCutoff, kMiniCutoffBytes);
  patchU32(image, kMiniFatStart,
           miniFatBlocks ? layout.miniFatBlocks.front() : kEndOfChain);
  patchU32(image, kMiniFatSectors, miniFatBlocks);
  patchU32(image, kDifatStart,
           difatCount ? layout.difatBlocks.front() : kEndOfChain);
  patchU32(image, kDifatSectors, difatCount);
  for (std::uint32_t i = 0; i < kHeaderDifatSlots; ++i) {
    patchU32(image, kHeaderDifat + 4 * i,
             i < fatCount ? layout.fatBlocks[i] : kFree);
  }

  // DIFAT: perBlock - 1 FAT block numbers, then the next DIFAT block.
  for (std::uint32_t d = 0; d < difatCount; ++d) {
    const std::size_t base = layout.blockOffset(layout.difatBlocks[d]);
    for (std::uint32_t k = 0; k < perBlock - 1; ++k) {
      const std::uint64_t fatIndex =
          kHeaderDifatSlots + std::uint64_t(d) * (perBlock - 1) + k;
      patchU32(image, base + 4 * k,
               fatIndex < fatCount ? layout.fatBlocks[fatIndex] : kFree);
    }
    patchU32(image, base + 4 * (perBlock - 1),
             d + 1 < difatCount ? layout.difatBlocks[d + 1] : kEndOfChain);
  }

  // FAT: free unless a chain or a table claims the block.
  std::vector<std::uint32_t> fat(std::size_t(fatCount) * perBlock, kFree);
  auto chain = [&fat](const std::vector<std::uint32_t>& blocks) {
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      fat[blocks[k]] = k + 1 < blocks.size() ? blocks[k + 1] : kEndOfChain;
    }
  };
  for (std::uint32_t b : layout.fatBlocks)
    fat[b] = kFatSect;
  for (std::uint32_t b : layout.difatBlocks)
    fat[b] = kDifSect;
  chain(layout.directoryBlocks);
  chain(layout.miniFatBlocks);
  chain(layout.miniStreamBlocks);
  for (const auto& c : bigChains)
    chain(c.second);
  for (std::size_t i = 0; i < fat.size(); ++i) {
    patchU32(image, layout.fatEntryOffset(static_cast<std::uint32_t>(i)),
             fat[i]);
  }

  // MiniFAT and the mini stream's contents.
  std::vector<std::uint32_t> miniFat(std::size_t(miniFatBlocks) * perBlock,
                                     kFree);
  for (const auto& c : smallChains) {
    const std::vector<std::uint32_t>& blocks = c.second;
    const Bytes& data = nodes[c.first].data;
    for (std::size_t k = 0; k < blocks.size(); ++k) {
      miniFat[blocks[k]] = k + 1 < blocks.size() ? blocks[k + 1] : kEndOfChain;
      const std::size_t from = k * smallBlock;
      const std::size_t n =
          std::min<std::size_t>(smallBlock, data.size() - from);
      std::copy(data.begin() + from, data.begin() + from + n,
                image.begin() + layout.smallBlockOffset(blocks[k]));
    }
  }
  for (std::size_t i = 0; i < miniFat.size(); ++i) {
    patchU32(image, layout.miniFatEntryOffset(static_cast<std::uint32_t>(i)),
             miniFat[i]);
  }

  // Big streams' contents.
  for (const auto& c : bigChains) {
    const Bytes& data = nodes[c.first].data;
    for (std::size_t k = 0; k < c.second.size(); ++k) {
      const std::size_t from = k * bs;
      const std::size_t n = std::min<std::size_t>(bs, data.size() - from);
      std::copy(data.begin() + from, data.begin() + from + n,
                image.begin() + layout.blockOffset(c.second[k]));
    }
  }

  // Sibling trees.
  std::vector<std::uint32_t> left(entryCount, kNoStream),
      right(entryCount, kNoStream), child(entryCount, kNoStream);
  for (std::uint32_t i = 0; i < entryCount; ++i) {
    const Node& n = nodes[i];
    if (!n.storage || n.children.empty())
      continue;
    std::vector<std::uint32_t> seq(n.children.begin(), n.children.end());
    if (order == ChildOrder::Sorted) {
      std::stable_sort(seq.begin(), seq.end(),
                       [this](std::uint32_t a, std::uint32_t b) {
                         return cfbNameLess(nodes[a].name, nodes[b].name);
                       });
    }
    switch (shape) {
      case TreeShape::Balanced:
        child[i] = balanced(seq, 0, seq.size(), left, right);
        break;
      case TreeShape::RightChain:
        for (std::size_t k = 0; k + 1 < seq.size(); ++k) {
          right[seq[k]] = seq[k + 1];
        }
        child[i] = seq.front();
        break;
      case TreeShape::LeftChain:
        for (std::size_t k = 1; k < seq.size(); ++k)
          left[seq[k]] = seq[k - 1];
        child[i] = seq.back();
        break;
    }
  }

  // Directory entries; free slots have no name and no links.
  for (std::uint32_t i = 0; i < directoryBlocks * (bs / kEntryBytes); ++i) {
    const std::size_t p = layout.entryOffset(i);
    if (i >= entryCount) {
      patchU32(image, p + kEntryLeft, kNoStream);
      patchU32(image, p + kEntryRight, kNoStream);
      patchU32(image, p + kEntryChild, kNoStream);
      continue;
    }
    const Node& n = nodes[i];
    const std::size_t chars = std::min(n.name.size(), kMaxNameChars);
    for (std::size_t j = 0; j < chars; ++j) {
      image[p + 2 * j] = static_cast<unsigned char>(n.name[j]);
    }
    patchU16(image, p + kEntryNameLength,
             chars ? static_cast<std::uint32_t>(2 * chars + 2) : 0);
    image[p + kEntryType] = i == 0 ? 5 : (n.storage ? 1 : 2);
    image[p + kEntryColour] = 1;  // black: the reader ignores colours
    patchU32(image, p + kEntryLeft, left[i]);
    patchU32(image, p + kEntryRight, right[i]);
    patchU32(image, p + kEntryChild, child[i]);
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    if (i == 0) {
      start = miniStreamBlocks ? layout.miniStreamBlocks.front() : kEndOfChain;
      size = smallCount * smallBlock;
    } else if (!n.storage) {
      size = static_cast<std::uint32_t>(n.data.size());
      auto sc = smallChains.find(i);
      auto bc = bigChains.find(i);
      start = sc != smallChains.end() ? sc->second.front()
              : bc != bigChains.end() ? bc->second.front()
                                      : kEndOfChain;
    }
    patchU32(image, p + kEntryStart, start);
    patchU32(image, p + kEntrySize, size);
  }

  if (layoutOut) {
    for (std::uint32_t i = 0; i < entryCount; ++i) {
      layout.entryIndex[nodes[i].key] = i;
    }
    for (const auto& c : smallChains) {
      layout.streamBlocks[nodes[c.first].key] = c.second;
      layout.miniStreams.insert(nodes[c.first].key);
    }
    for (const auto& c : bigChains) {
      layout.streamBlocks[nodes[c.first].key] = c.second;
    }
    for (std::uint32_t i = 1; i < entryCount; ++i) {
      if (!nodes[i].storage)
        layout.streamBlocks[nodes[i].key];  // 0 bytes
    }
    *layoutOut = std::move(layout);
  }
  return image;
}

}  // namespace kivtest
