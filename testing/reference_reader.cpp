#include "testing/reference_reader.h"

#include <algorithm>

namespace kivrobust {

namespace {

constexpr std::uint32_t kEof = 0xFFFFFFFE;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

}  // namespace

std::uint32_t ReferenceReader::at(std::uint64_t offset) const {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) {
    const std::uint64_t p = offset + std::uint64_t(i);
    v = v << 8 | (p < fileSize ? bytes[p] : 0u);
  }
  return v;
}

void ReferenceReader::copy(std::uint64_t offset, std::uint32_t length,
                           std::vector<unsigned char>& out) const {
  // A file shorter than its header delivers nothing from any block.
  const std::uint64_t end = fileSize >= 512 ? fileSize : 0;
  const std::uint64_t present =
      offset >= end ? 0 : std::min<std::uint64_t>(length, end - offset);
  if (present > 0) {
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + present));
  }
  out.insert(out.end(), length - present, 0);
}

std::vector<std::uint32_t> ReferenceReader::chain(
    const std::vector<std::uint32_t>& table, std::uint32_t start,
    std::uint64_t limit) const {
  std::vector<std::uint32_t> result;
  std::vector<bool> met(table.size(), false);
  for (std::uint32_t b = start;
       b < table.size() && !met[b] && result.size() < limit; b = table[b]) {
    met[b] = true;
    result.push_back(b);
  }
  return result;
}

ReferenceReader::ReferenceReader(const std::vector<unsigned char>& file)
    : bytes(file), fileSize(static_cast<std::uint32_t>(file.size())) {
  const std::uint32_t bShift = at(30) & 0xFFFF;
  const std::uint32_t sShift = at(32) & 0xFFFF;
  bigSize = 1u << std::min<std::uint32_t>(bShift, 30);
  smallSize = 1u << std::min<std::uint32_t>(sShift, 30);
  fileBlocks = fileSize > bigSize ? (fileSize - 1) / bigSize : 0;
  const auto blockOffset = [&](std::uint32_t b) {
    return (std::uint64_t(b) + 1) * bigSize;
  };

  // The big-block table's blocks: the header's 109, then the master blocks.
  const std::uint32_t numBat = std::min(at(44), fileBlocks);
  std::vector<std::uint32_t> tableBlocks;
  for (std::uint32_t i = 0; i < numBat && i < 109; ++i) {
    tableBlocks.push_back(at(76 + 4 * i));
  }
  const std::uint32_t numMbat = at(72);
  std::uint32_t master = at(68);
  if (at(44) > 109 && numMbat != 0) {
    for (std::uint32_t k = 0; k < numMbat && tableBlocks.size() < numBat; ++k) {
      for (std::uint32_t j = 0;
           j + 1 < bigSize / 4 && tableBlocks.size() < numBat; ++j) {
        tableBlocks.push_back(fileSize >= 512 ? at(blockOffset(master) + 4 * j)
                                              : 0);
      }
      master = fileSize >= 512 ? at(blockOffset(master) + bigSize - 4) : 0;
      if (master == kEof) {
        break;
      }
    }
  }
  tableBlocks.resize(numBat, 0);
  // Each block's bytes as far as the file holds them, one after the other
  // (a block cut by the end of the file is followed at once by the next),
  // then zeros up to the list's length in blocks.
  const auto image = [&](const std::vector<std::uint32_t>& list) {
    std::vector<unsigned char> out;
    for (std::uint32_t b : list) {
      const std::uint64_t offset = blockOffset(b);
      const std::uint64_t present =
          offset >= fileSize
              ? 0
              : std::min<std::uint64_t>(bigSize, fileSize - offset);
      copy(offset, static_cast<std::uint32_t>(present), out);
    }
    out.resize(list.size() * std::size_t(bigSize), 0);
    return out;
  };
  const auto words = [](const std::vector<unsigned char>& b) {
    std::vector<std::uint32_t> w(b.size() / 4);
    for (std::size_t i = 0; i < w.size(); ++i) {
      w[i] = std::uint32_t(b[4 * i]) | std::uint32_t(b[4 * i + 1]) << 8 |
             std::uint32_t(b[4 * i + 2]) << 16 |
             std::uint32_t(b[4 * i + 3]) << 24;
    }
    return w;
  };
  // A table never loaded keeps the 128 free entries a new one has.
  bigTable = tableBlocks.empty() ? std::vector<std::uint32_t>(128, kNone)
                                 : words(image(tableBlocks));
  const std::vector<std::uint32_t> sbat = chain(bigTable, at(60), fileBlocks);
  smallTable = sbat.empty() ? std::vector<std::uint32_t>(128, kNone)
                            : words(image(sbat));

  const std::vector<std::uint32_t> dir = chain(bigTable, at(48), fileBlocks);
  const std::vector<unsigned char> d = image(dir);
  for (std::size_t p = 0; p + 128 <= d.size(); p += 128) {
    ReferenceEntry e;
    const std::uint32_t nameLength =
        std::uint32_t(d[p + 64]) | std::uint32_t(d[p + 65]) << 8;
    for (std::uint32_t j = 0;
         j < std::min<std::uint32_t>(nameLength, 64) && d[p + j] != 0; j += 2) {
      e.name += static_cast<char>(d[p + j]);
    }
    if (d[p] <= 31 && !e.name.empty()) {
      e.name.erase(0, 1);
    }
    const unsigned char type = d[p + 66];
    e.valid = (type == 1 || type == 2 || type == 5) && nameLength != 0;
    e.dir = type != 2;
    const auto field = [&](std::size_t o) {
      return std::uint32_t(d[p + o]) | std::uint32_t(d[p + o + 1]) << 8 |
             std::uint32_t(d[p + o + 2]) << 16 |
             std::uint32_t(d[p + o + 3]) << 24;
    };
    e.prev = field(68);
    e.next = field(72);
    e.child = field(76);
    e.start = field(116);
    e.size = field(120);
    entries.push_back(e);
  }
  if (!dir.empty()) {
    const std::uint32_t rootStart =
        d.size() >= 128
            ? std::uint32_t(d[116]) | std::uint32_t(d[117]) << 8 |
                  std::uint32_t(d[118]) << 16 | std::uint32_t(d[119]) << 24
            : 0;
    containerBlocks = chain(bigTable, rootStart, fileBlocks);
  }
}

std::vector<unsigned char> ReferenceReader::read(std::uint32_t start,
                                                 std::uint32_t size,
                                                 std::uint32_t pos,
                                                 std::uint32_t limit) {
  const bool small = size < 4096;
  const std::uint32_t unit = small ? smallSize : bigSize;
  const std::vector<std::uint32_t>& table = small ? smallTable : bigTable;
  if (start != chainStart || small != chainSmall) {
    // A big stream's chain goes no further than the blocks the file has.
    streamChain = chain(
        table, start,
        small ? static_cast<std::uint32_t>(table.size())
              : std::min<std::uint32_t>(
                    static_cast<std::uint32_t>(table.size()), fileBlocks));
    chainStart = start;
    chainSmall = small;
  }
  std::vector<unsigned char> out;
  std::uint64_t p = pos;
  const std::uint64_t end = std::uint64_t(pos) + limit;
  while (p < end) {
    const std::uint64_t index = p / unit;
    if (index >= streamChain.size()) {
      break;
    }
    const std::uint64_t within = p % unit;
    const std::uint32_t n = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(unit - within, end - p));
    if (!small) {
      copy((std::uint64_t(streamChain[index]) + 1) * bigSize + within, n, out);
    } else {
      // A small block never straddles two container blocks.
      const std::uint64_t mini =
          std::uint64_t(streamChain[index]) * unit + within;
      const std::uint64_t container = mini / bigSize;
      if (container >= containerBlocks.size()) {
        out.insert(out.end(), n, 0);  // counted, with nothing to copy
      } else {
        copy((std::uint64_t(containerBlocks[container]) + 1) * bigSize +
                 mini % bigSize,
             n, out);
      }
    }
    p += n;
  }
  return out;
}

const ReferenceReader::SiblingTree& ReferenceReader::siblingTree(
    std::uint32_t top) const {
  const auto found = siblingTrees.find(top);
  if (found != siblingTrees.end()) {
    return found->second;
  }
  SiblingTree& tree = siblingTrees[top];
  listedBy.resize(entries.size(), 0);
  const std::uint32_t walk = ++walks;
  // Pre-order, as the recursion goes: an entry, then its left subtree,
  // then its right one; the right waits below the left on the stack.
  std::vector<std::uint32_t> stack = {top};
  while (!stack.empty()) {
    const std::uint32_t i = stack.back();
    stack.pop_back();
    if (i >= entries.size() || !entries[i].valid || listedBy[i] == walk) {
      continue;
    }
    listedBy[i] = walk;
    tree.order.push_back(i);
    if (entries[i].name.size() >= 2) {
      tree.byName[entries[i].name] = i;
    }
    for (const std::uint32_t next : {entries[i].next, entries[i].prev}) {
      if (next != 0 && next < entries.size() && listedBy[next] != walk) {
        stack.push_back(next);
      }
    }
  }
  return tree;
}

std::vector<std::uint32_t> ReferenceReader::children(
    std::uint32_t index) const {
  if (index < entries.size() && entries[index].valid &&
      entries[index].child < entries.size()) {
    return siblingTree(entries[index].child).order;
  }
  return {};
}

std::uint32_t ReferenceReader::find(const std::string& path) const {
  if (path.empty() || entries.empty()) {
    return kNone;
  }
  if (path == "/") {
    return 0;
  }
  std::uint32_t idx = 0;
  std::size_t pos = path[0] == '/' ? 1 : 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) {
      slash = path.size();
    }
    const std::string part = path.substr(pos, slash - pos);
    if (!entries[idx].valid || entries[idx].child >= entries.size()) {
      return kNone;
    }
    const SiblingTree& tree = siblingTree(entries[idx].child);
    const auto named = tree.byName.find(part);
    const std::uint32_t found = named == tree.byName.end() ? 0 : named->second;
    if (found == 0) {
      return kNone;
    }
    idx = found;
    pos = slash + 1;
  }
  return idx;
}

}  // namespace kivrobust
