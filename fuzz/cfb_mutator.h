// A mutator that knows where a compound file keeps its links: one time in
// four it leaves the bytes to libFuzzer's own mutations; otherwise it sets
// one header field, one big- or small-block table link or one field of a
// directory entry to a value that damage takes (a link back to an earlier
// entry, to the root, to itself, a special value, a size near a boundary).
// Blind byte flips rarely land on those few bytes of a file of some KB.

#ifndef KIVMSG_FUZZ_CFB_MUTATOR_H_
#define KIVMSG_FUZZ_CFB_MUTATOR_H_

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size,
                                        std::size_t maxSize);

namespace kivfuzz {

inline std::uint32_t get32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// The file offsets of the big-block table's entries and of the directory's
// entries, found the way a reader finds them (only as far as the bytes go).
struct CfbMap {
  std::uint32_t blockSize = 0;
  std::uint32_t blocks = 0;  // big blocks in the file
  std::vector<std::size_t> fatEntries;
  std::vector<std::size_t> dirEntries;
  std::vector<std::size_t> miniFatEntries;
};

inline bool mapFile(const std::uint8_t* data, std::size_t size, CfbMap& map) {
  if (size < 512) {
    return false;
  }
  const std::uint32_t shift = std::uint32_t(data[30]) | data[31] << 8;
  if (shift < 7 || shift > 16) {
    return false;
  }
  map.blockSize = 1u << shift;
  map.blocks = static_cast<std::uint32_t>((size - 1) / map.blockSize);
  const auto blockAt = [&](std::uint32_t b) -> std::size_t {
    return b < map.blocks ? (std::size_t(b) + 1) * map.blockSize : 0;
  };
  const std::uint32_t perBlock = map.blockSize / 4;
  const std::uint32_t numBat = std::min<std::uint32_t>(get32(data + 44), 109);
  std::vector<std::size_t> fatBlocks;
  for (std::uint32_t i = 0; i < numBat; ++i) {
    const std::size_t at = blockAt(get32(data + 76 + 4 * i));
    if (at != 0) {
      fatBlocks.push_back(at);
    }
  }
  for (std::size_t at : fatBlocks) {
    for (std::uint32_t k = 0; k < perBlock && map.fatEntries.size() < 65536;
         ++k) {
      map.fatEntries.push_back(at + 4 * std::size_t(k));
    }
  }
  // Link k of the table, or none.
  const auto link = [&](std::uint32_t k) -> std::uint32_t {
    return k < map.fatEntries.size() ? get32(data + map.fatEntries[k])
                                     : 0xFFFFFFFF;
  };
  const auto chain = [&](std::uint32_t start, std::vector<std::size_t>& out,
                         std::size_t unit) {
    std::uint32_t b = start;
    for (int steps = 0; steps < 64 && blockAt(b) != 0; ++steps) {
      for (std::size_t off = 0; off + unit <= map.blockSize; off += unit) {
        out.push_back(blockAt(b) + off);
      }
      b = link(b);
    }
  };
  chain(get32(data + 48), map.dirEntries, 128);
  chain(get32(data + 60), map.miniFatEntries, 4);
  return true;
}

inline std::size_t mutateCompoundFile(std::uint8_t* data, std::size_t size,
                                      std::size_t maxSize, unsigned seed) {
  std::minstd_rand rng(seed);
  CfbMap map;
  if (rng() % 4 == 0 || !mapFile(data, size, map)) {
    return LLVMFuzzerMutate(data, size, maxSize);
  }
  const std::uint32_t entries =
      static_cast<std::uint32_t>(map.dirEntries.size());
  const auto pick = [&](std::uint32_t n) {
    return n == 0 ? 0u : static_cast<std::uint32_t>(rng() % n);
  };
  const auto special = [&]() -> std::uint32_t {
    static const std::uint32_t values[] = {
        0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, 0xFFFFFFFC, 0,
        1,          0x7FFFFFFF, 4095,       4096,       0xFFFFFFF0};
    return values[rng() % (sizeof values / sizeof values[0])];
  };
  switch (rng() % 8) {
    case 0:
    case 1:
    case 2: {  // a directory entry's link, start or size
      if (entries == 0) {
        break;
      }
      const std::uint32_t self = pick(entries);
      const std::size_t at = map.dirEntries[self];
      static const std::size_t fields[] = {68, 72, 76, 76, 116, 120};
      const std::size_t field = fields[rng() % 6];
      std::uint32_t value;
      switch (rng() % 4) {
        case 0:
          value = pick(entries);  // anywhere, an ancestor included
          break;
        case 1:
          value = rng() % 2 ? self : 0;  // itself, the root
          break;
        case 2:
          value = special();
          break;
        default:
          value = field >= 116 ? pick(4 * map.blocks + 8) : pick(entries);
      }
      put32(data + at + field, value);
      break;
    }
    case 3: {  // a directory entry's type or name length
      if (entries == 0) {
        break;
      }
      const std::size_t at = map.dirEntries[pick(entries)];
      if (rng() % 2) {
        static const std::uint8_t types[] = {0, 1, 2, 5, 3, 0xFF};
        data[at + 66] = types[rng() % 6];
      } else {
        const std::uint32_t length = rng() % 70;
        data[at + 64] = static_cast<std::uint8_t>(length);
        data[at + 65] = 0;
        if (rng() % 2) {
          data[at] = static_cast<std::uint8_t>(rng() % 32);  // control char
          data[at + 1] = 0;
        }
      }
      break;
    }
    case 4:
    case 5: {  // a big-block table link
      if (map.fatEntries.empty()) {
        break;
      }
      const std::uint32_t k = pick(static_cast<std::uint32_t>(
          std::min<std::size_t>(map.fatEntries.size(), map.blocks + 1)));
      const std::uint32_t value =
          rng() % 3 == 0 ? special() : (rng() % 2 ? k : pick(map.blocks + 2));
      put32(data + map.fatEntries[k], value);
      break;
    }
    case 6: {  // a small-block table link
      if (map.miniFatEntries.empty()) {
        break;
      }
      const std::uint32_t n =
          static_cast<std::uint32_t>(map.miniFatEntries.size());
      const std::uint32_t k = pick(n);
      put32(data + map.miniFatEntries[k],
            rng() % 3 == 0 ? special() : pick(n + 2));
      break;
    }
    default: {  // a header field
      static const std::size_t fields[] = {44, 48, 60, 64, 68, 72, 76, 80};
      const std::size_t field = fields[rng() % 8];
      put32(data + field, rng() % 2 ? special() : pick(map.blocks + 2));
      break;
    }
  }
  return size;
}

}  // namespace kivfuzz

#endif  // KIVMSG_FUZZ_CFB_MUTATOR_H_
