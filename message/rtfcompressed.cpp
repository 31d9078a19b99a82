#include "message/rtfcompressed.h"

#include <algorithm>
#include <cstring>

namespace kivmsg {
namespace {

constexpr std::uint32_t kDictionarySize = 4096;

std::uint32_t readLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Slice-by-8: eight tables, so that the loop takes eight bytes a step.
struct CrcTables {
  std::uint32_t t[8][256];
};

CrcTables makeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    tables.t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int k = 1; k < 8; ++k) {
      const std::uint32_t c = tables.t[k - 1][i];
      tables.t[k][i] = (c >> 8) ^ tables.t[0][c & 0xFF];
    }
  }
  return tables;
}

// The most output one control byte and its eight items can give: eight
// references of 17 bytes each.
constexpr std::size_t kMaxGroupOutput = 8 * 17;
// A control byte and eight two-byte references.
constexpr std::size_t kMaxGroupInput = 1 + 8 * 2;

const CrcTables& crcTables() {
  static const CrcTables tables = makeCrcTables();
  return tables;
}

// Eight bytes into the CRC.
inline std::uint32_t crcStep(const CrcTables& tables, std::uint32_t crc,
                             const unsigned char* data) {
  const auto& t = tables.t;
  const std::uint32_t low = crc ^ readLe32(data);
  const std::uint32_t high = readLe32(data + 4);
  return t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^
         t[4][low >> 24] ^ t[3][high & 0xFF] ^ t[2][(high >> 8) & 0xFF] ^
         t[1][(high >> 16) & 0xFF] ^ t[0][high >> 24];
}

}  // namespace

// The carriage return and line feed after "\blue0" are part of it.
const char kRtfInitialDictionary[] =
    "{\\rtf1\\ansi\\mac\\deff0\\deftab720{\\fonttbl;}{\\f0\\fnil \\froman "
    "\\fswiss \\fmodern \\fscript \\fdecor MS Sans SerifSymbolArialTimes New "
    "RomanCourier{\\colortbl\\red0\\green0\\blue0\r\n\\par "
    "\\pard\\plain\\f0\\fs20\\b\\i\\u\\tab\\tx";
static_assert(sizeof(kRtfInitialDictionary) - 1 == kRtfInitialDictionarySize,
              "the initial dictionary is 207 bytes");

const char* describe(RtfResult::Status status) {
  switch (status) {
    case RtfResult::Ok:
      return "ok";
    case RtfResult::TooShort:
      return "shorter than its 16-byte header";
    case RtfResult::UnknownType:
      return "neither compressed (LZFu) nor stored (MELA)";
    case RtfResult::Truncated:
      return "cut off before the size its header gives";
    case RtfResult::BadCrc:
      return "CRC does not match its contents";
    case RtfResult::NoEndMarker:
      return "compressed data ends without its end marker";
    case RtfResult::SizeMismatch:
      return "expands to another size than its header gives";
  }
  return "damaged";
}

std::uint32_t rtfCrc(const unsigned char* data, std::size_t length,
                     std::uint32_t crc) {
  const CrcTables& tables = crcTables();
  for (; length >= 8; data += 8, length -= 8) {
    crc = crcStep(tables, crc, data);
  }
  for (; length > 0; ++data, --length) {
    crc = tables.t[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
  }
  return crc;
}

RtfResult decompressRtf(const std::vector<unsigned char>& stored) {
  RtfResult result;
  if (stored.size() < kRtfHeaderSize) {
    result.status = RtfResult::TooShort;
    return result;
  }
  const std::uint32_t compSize = readLe32(&stored[0]);
  const std::uint32_t rawSize = readLe32(&stored[4]);
  const std::uint32_t compType = readLe32(&stored[8]);
  const std::uint32_t crc = readLe32(&stored[12]);
  if (compType != kRtfCompressed && compType != kRtfUncompressed) {
    result.status = RtfResult::UnknownType;
    return result;
  }
  // Widened: a COMPSIZE near 4 GiB must not wrap around and pass.
  const std::uint64_t claimedEnd = std::uint64_t(compSize) + 4;
  const bool truncated = claimedEnd > stored.size();
  const std::size_t end =
      truncated ? stored.size() : static_cast<std::size_t>(claimedEnd);
  const std::size_t begin = std::min<std::size_t>(kRtfHeaderSize, end);

  if (compType == kRtfUncompressed) {
    // Stored RTF: the contents are the RTF. Some writers put COMPSIZE into
    // RAWSIZE as well, claiming 12 bytes more than there are; COMPSIZE is
    // the one that the stream's length bears out, so it marks the end and
    // RAWSIZE only caps it. The CRC field is 0 by rule and is not checked.
    const std::size_t take = std::min<std::uint64_t>(rawSize, end - begin);
    result.rtf.assign(stored.begin() + begin, stored.begin() + begin + take);
    if (truncated) {
      result.status = RtfResult::Truncated;
    }
    return result;
  }

  const unsigned char* in = stored.data();
  // The CRC is taken as the input is decoded, eight bytes after each group
  // of items, while the decoder waits on its own copies.
  const CrcTables& tables = crcTables();
  std::uint32_t computed = 0;  // of the input before crcPos
  std::size_t crcPos = begin;

  // The output is its own dictionary: the 4096-byte window behind the
  // write position is the last 4096 bytes written, and before the first
  // 4096 the initial dictionary and zeros. Each input byte yields at most
  // 17 / 2 output bytes, so what is kept is bounded by what the input can
  // give, whatever RAWSIZE claims; bytes past it are only counted, as the
  // end marker depends on the write position alone.
  const std::size_t kept =
      std::min<std::uint64_t>(rawSize, std::uint64_t(end - begin) * 9);
  result.rtf.resize(kept);
  unsigned char* out = result.rtf.data();
  std::uint64_t produced = 0;

  // A reference of `length` bytes starting `distance` back, byte by byte:
  // it may overlap what it writes, or start before the output, in the
  // initial dictionary or the zeros that the dictionary starts with.
  auto copy = [&](std::uint32_t distance, std::uint32_t length) {
    for (std::uint32_t k = 0; k < length; ++k, ++produced) {
      if (produced >= kept) {
        produced += length - k;
        return;
      }
      if (distance <= produced) {
        out[produced] = out[produced - distance];
        continue;
      }
      const std::uint64_t back = distance - produced;
      out[produced] =
          back <= kRtfInitialDictionarySize
              ? static_cast<unsigned char>(
                    kRtfInitialDictionary[kRtfInitialDictionarySize - back])
              : 0;
    }
  };

  bool ended = false;
  std::size_t pos = begin;
  while (!ended && pos < end) {
    const unsigned char control = in[pos++];
    if (kept - std::min<std::uint64_t>(produced, kept) >= kMaxGroupOutput &&
        end - pos >= kMaxGroupInput - 1) {
      // Room for the whole group in both: no checks per item.
      for (int bit = 0; bit < 8; ++bit) {
        if ((control & (1u << bit)) == 0) {
          out[produced++] = in[pos++];
          continue;
        }
        const std::uint32_t word = std::uint32_t(in[pos]) << 8 | in[pos + 1];
        pos += 2;
        const std::uint32_t distance =
            (kRtfInitialDictionarySize + produced - (word >> 4)) &
            (kDictionarySize - 1);
        if (distance == 0) {
          ended = true;
          break;
        }
        const std::uint32_t length = (word & 0x0F) + 2;
        unsigned char* to = out + produced;
        if (distance >= 17 && distance <= produced) {
          // Apart by a whole maximum run: one fixed-size copy, whose bytes
          // past `length` the next items overwrite.
          std::memcpy(to, to - distance, 17);
          produced += length;
        } else {
          copy(distance, length);
        }
      }
      for (; pos - crcPos >= 8; crcPos += 8) {
        computed = crcStep(tables, computed, in + crcPos);
      }
      continue;
    }
    for (int bit = 0; bit < 8 && !ended; ++bit) {
      if ((control & (1u << bit)) == 0) {
        if (pos >= end) {
          break;
        }
        if (produced < kept) {
          out[produced] = in[pos];
        }
        ++pos;
        ++produced;
        continue;
      }
      if (end - pos < 2) {
        pos = end;
        break;
      }
      // A reference: 12 bits of dictionary offset, 4 bits of length - 2,
      // big-endian. Pointing at the write position itself ends the data.
      const std::uint32_t word = std::uint32_t(in[pos]) << 8 | in[pos + 1];
      pos += 2;
      const std::uint32_t distance =
          (kRtfInitialDictionarySize + produced - (word >> 4)) &
          (kDictionarySize - 1);
      if (distance == 0) {
        ended = true;
        break;
      }
      copy(distance, (word & 0x0F) + 2);
    }
  }
  result.rtf.resize(std::min<std::uint64_t>(produced, kept));
  // All of the contents, past an end marker too.
  const bool crcMatches = rtfCrc(in + crcPos, end - crcPos, computed) == crc;

  if (truncated) {
    result.status = RtfResult::Truncated;
  } else if (!crcMatches) {
    result.status = RtfResult::BadCrc;
  } else if (!ended) {
    result.status = RtfResult::NoEndMarker;
  } else if (produced != rawSize) {
    result.status = RtfResult::SizeMismatch;
  }
  return result;
}

}  // namespace kivmsg
