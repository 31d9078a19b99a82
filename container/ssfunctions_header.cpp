// The file header and the allocation tables: decoding, the plausibility
// rules, and chains followed without trusting their links.

#include <algorithm>
#include <cstring>
#include <iostream>

#include "container/limits.h"
#include "container/ssfunctions.h"

namespace SSFUNCTIONS {

const unsigned char ssfunctions_magic[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                            0xA1, 0xB1, 0x1A, 0xE1};

// ---------------------------------------------------------------- Header

// On-disk header, offsets in bytes:
//   0 signature (8)      30 b_shift (2)        56 threshold (4)
//   8 class id (16)      32 s_shift (2)        60 sbat_start (4)
//  24 minor version (2)  34 reserved (10)      64 num_sbat (4)
//  26 major version (2)  44 num_bat (4)        68 mbat_start (4)
//  28 byte order (2)     48 dirent_start (4)   72 num_mbat (4)
//                        52 transaction (4)    76 bat_blocks (109 x 4)

Header::Header()
    : b_shift(9),
      s_shift(6),
      num_bat(0),
      dirent_start(0),
      threshold(4096),
      sbat_start(0),
      num_sbat(0),
      mbat_start(0),
      num_mbat(0) {
  std::memcpy(signature, ssfunctions_magic, sizeof signature);
  std::fill(bat_blocks, bat_blocks + HeaderBatBlocks, AllocTable::Avail);
}

void Header::load(const unsigned char* buffer) {
  std::memcpy(signature, buffer, sizeof signature);
  b_shift = readU16(buffer + 30);
  s_shift = readU16(buffer + 32);
  num_bat = readU32(buffer + 44);
  dirent_start = readU32(buffer + 48);
  threshold = readU32(buffer + 56);
  sbat_start = readU32(buffer + 60);
  num_sbat = readU32(buffer + 64);
  mbat_start = readU32(buffer + 68);
  num_mbat = readU32(buffer + 72);
  for (std::uint32_t i = 0; i < HeaderBatBlocks; ++i) {
    bat_blocks[i] = readU32(buffer + 76 + 4 * i);
  }
}

bool Header::valid() const {
  if (threshold != 4096) {
    return false;
  }
  if (num_bat == 0) {
    return false;
  }
  // A master block of 512 bytes lists 127 table blocks; one of 4096 bytes
  // lists 1023, so counting 127 for every block size would refuse a sound
  // file of 4096-byte blocks past about 1 GB. Whatever the 127-per-block
  // count (taken modulo 2^32, as it always was) accepts stays accepted.
  if (num_bat > HeaderBatBlocks &&
      num_bat > std::uint32_t(num_mbat * 127u + HeaderBatBlocks)) {
    const std::uint64_t perBlock = b_shift > 9 && b_shift <= 30
                                       ? (std::uint64_t(1) << b_shift) / 4 - 1
                                       : 0;
    if (num_bat > std::uint64_t(num_mbat) * perBlock + HeaderBatBlocks) {
      return false;
    }
  }
  if (num_bat < HeaderBatBlocks && num_mbat != 0) {
    return false;
  }
  if (s_shift > b_shift) {
    return false;
  }
  if (b_shift <= 6) {
    return false;
  }
  if (b_shift > 30) {
    return false;
  }
  return true;
}

void Header::save(unsigned char* buffer) const {
  std::memset(buffer, 0, Size);
  std::memcpy(buffer, ssfunctions_magic, sizeof ssfunctions_magic);
  writeU16(buffer + 24, 0x003E);
  writeU16(buffer + 26, 3);
  writeU16(buffer + 28, 0xFFFE);
  writeU16(buffer + 30, b_shift);
  writeU16(buffer + 32, s_shift);
  writeU32(buffer + 44, num_bat);
  writeU32(buffer + 48, dirent_start);
  writeU32(buffer + 56, threshold);
  writeU32(buffer + 60, sbat_start);
  writeU32(buffer + 64, num_sbat);
  writeU32(buffer + 68, mbat_start);
  writeU32(buffer + 72, num_mbat);
  for (std::uint32_t i = 0; i < HeaderBatBlocks; ++i) {
    writeU32(buffer + 76 + 4 * i, bat_blocks[i]);
  }
}

void Header::debug() const {
  std::cout << std::endl;
  std::cout << "b_shift " << b_shift << std::endl;
  std::cout << "s_shift " << s_shift << std::endl;
  std::cout << "num_bat " << num_bat << std::endl;
  std::cout << "dirent_start " << dirent_start << std::endl;
  std::cout << "threshold " << threshold << std::endl;
  std::cout << "sbat_start " << sbat_start << std::endl;
  std::cout << "num_sbat " << num_sbat << std::endl;
  std::cout << "mbat_start " << mbat_start << std::endl;
  std::cout << "num_mbat " << num_mbat << std::endl;
  std::cout << "bat blocks: ";
  const std::uint32_t shown = std::min(num_bat, HeaderBatBlocks);
  for (std::uint32_t i = 0; i < shown; ++i) {
    std::cout << bat_blocks[i] << " ";
  }
  std::cout << std::endl;
}

// ------------------------------------------------------------ AllocTable

AllocTable::AllocTable() : blockSize(4096), entries(128, Avail) {}

void AllocTable::resize(std::uint32_t n) {
  entries.resize(n, Avail);
}

void AllocTable::set(std::uint32_t index, std::uint32_t value) {
  if (index >= count()) {
    resize(index + 1);
  }
  entries[index] = value;
}

std::vector<std::uint32_t> AllocTable::follow(std::uint32_t start) const {
  return followPrefix(start, count(), nullptr);
}

// A chain that reaches a link that is no index has met no block twice (a
// repeat would keep it in its loop for good), so a plain walk measures it.
// Only a walk that reaches `limit` with links still to come may have run
// into a loop; Brent's cycle finding then tells, in constant memory and in
// steps linear in the part of the chain looked at, where the chain x0 =
// start, x(k+1) = entry x(k) first meets a block twice.
AllocTable::ChainPrefix AllocTable::measurePrefix(std::uint32_t start,
                                                  std::uint32_t limit) const {
  const std::uint32_t n = count();
  if (start >= n) {
    return {0, start, true};
  }
  const std::uint32_t* links = entries.data();
  std::uint32_t p = start;
  for (std::uint32_t k = 0; k < limit;) {
    const std::uint32_t q = links[p];
    ++k;
    if (q >= n) {
      return {k, p, true};
    }
    if (q != p + 1) {
      p = q;
      continue;
    }
    // Blocks that each link to the next one on disk, as most of a sound
    // file's do, are passed without waiting on each link in turn.
    const std::uint32_t stop =
        q + std::min<std::uint32_t>(limit - k, n - 1 - q);
    std::uint32_t i = q;
    while (i < stop && links[i] == i + 1) {
      ++i;
    }
    k += i - q;
    p = i;
  }
  if (limit == 0) {
    return {0, start, false};
  }

  const std::uint32_t end = n;  // no index is n or above
  auto next = [&](std::uint32_t b) {
    const std::uint32_t q = links[b];
    return q < n ? q : end;
  };
  // Should the first `limit` blocks hold a repeat, Brent finds the loop
  // within 4 * limit steps; past that the first `limit` blocks are distinct.
  const std::uint64_t cap = kivlimits::maxChainSteps(limit);
  std::uint64_t power = 1;
  std::uint64_t lambda = 1;
  std::uint64_t steps = 1;
  std::uint32_t tortoise = start;
  std::uint32_t hare = next(start);
  std::uint64_t distinct = 0;  // length of the chain up to its end or loop
  bool known = true;
  while (true) {
    if (hare == end) {
      distinct = steps;
      break;
    }
    if (tortoise == hare) {
      std::uint32_t t = start;
      std::uint32_t h = start;
      for (std::uint64_t i = 0; i < lambda; ++i) {
        h = next(h);
      }
      std::uint64_t mu = 0;
      while (t != h) {
        t = next(t);
        h = next(h);
        ++mu;
      }
      distinct = mu + lambda;
      break;
    }
    if (steps >= cap) {
      known = false;
      break;
    }
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = next(hare);
    ++lambda;
    ++steps;
  }
  const std::uint32_t take = static_cast<std::uint32_t>(
      known ? std::min<std::uint64_t>(distinct, limit) : limit);
  // The plain walk above stayed in the table for `limit` blocks, so the
  // first `take` are all indexes.
  std::uint32_t last = start;
  for (std::uint32_t i = 1; i < take; ++i) {
    last = links[last];
  }
  return {take, last, known && distinct <= limit};
}

std::vector<std::uint32_t> AllocTable::followPrefix(std::uint32_t start,
                                                    std::uint32_t limit,
                                                    bool* complete) const {
  const ChainPrefix prefix = measurePrefix(start, limit);
  if (complete != nullptr) {
    *complete = prefix.complete;
  }
  std::vector<std::uint32_t> chain(prefix.length);
  std::uint32_t p = start;
  for (std::uint32_t& block : chain) {
    block = p;
    p = entries[p];
  }
  return chain;
}

void AllocTable::load(const unsigned char* buffer, std::uint32_t length) {
  resize(length / 4);
  // count() whole entries: every read below lies inside `length`.
  for (std::uint32_t i = 0; i < count(); ++i) {
    entries[i] = readU32(buffer + 4 * i);
  }
}

void AllocTable::save(unsigned char* buffer) const {
  for (std::uint32_t i = 0; i < count(); ++i) {
    writeU32(buffer + 4 * i, entries[i]);
  }
}

std::uint32_t AllocTable::unused() {
  for (std::uint32_t i = 0; i < count(); ++i) {
    if (entries[i] == Avail) {
      return i;
    }
  }
  const std::uint32_t first = count();
  resize(first + 10);
  return first;
}

void AllocTable::setChain(const std::vector<std::uint32_t>& chain) {
  if (chain.empty()) {
    return;
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    set(chain[i], chain[i + 1]);
  }
  set(chain.back(), Eof);
}

void AllocTable::preserve(std::uint32_t n) {
  if (n == 0) {
    return;
  }
  if (std::find(entries.begin(), entries.end(), Avail) == entries.end()) {
    resize(count() + 10);
  }
}

void AllocTable::debug() const {
  std::cout << "block size " << count() << std::endl;
  for (std::uint32_t i = 0; i < count(); ++i) {
    const std::uint32_t v = entries[i];
    if (v == Avail) {
      continue;
    }
    std::cout << i << ": ";
    if (v == Eof) {
      std::cout << "[eof]";
    } else if (v == Bat) {
      std::cout << "[bat]";
    } else if (v == MetaBat) {
      std::cout << "[metabat]";
    } else {
      std::cout << v;
    }
    std::cout << std::endl;
  }
}

}  // namespace SSFUNCTIONS
