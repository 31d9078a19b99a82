#include "message/rtfcompressed.h"

#include <algorithm>
#include <array>

namespace kivmsg {
namespace {

constexpr std::uint32_t kDictionarySize = 4096;

std::uint32_t readLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    table[i] = c;
  }
  return table;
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
  static const std::array<std::uint32_t, 256> table = makeCrcTable();
  for (std::size_t i = 0; i < length; ++i) {
    crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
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

  const bool crcMatches = rtfCrc(stored.data() + begin, end - begin) == crc;

  std::array<unsigned char, kDictionarySize> dictionary{};
  std::copy(kRtfInitialDictionary,
            kRtfInitialDictionary + kRtfInitialDictionarySize,
            dictionary.begin());
  std::uint32_t writePosition = kRtfInitialDictionarySize;

  // Each input byte yields at most 17 / 2 output bytes (a two-byte
  // reference copies up to 17), so this bounds what is reserved by what the
  // input can give, whatever RAWSIZE claims.
  result.rtf.reserve(
      std::min<std::uint64_t>(rawSize, std::uint64_t(end - begin) * 9));
  auto emit = [&](unsigned char c) {
    dictionary[writePosition] = c;
    writePosition = (writePosition + 1) % kDictionarySize;
    if (result.rtf.size() < rawSize) {
      result.rtf.push_back(c);
    }
  };

  bool ended = false;
  std::uint64_t produced = 0;
  std::size_t pos = begin;
  while (!ended && pos < end) {
    const unsigned char control = stored[pos++];
    for (int bit = 0; bit < 8 && !ended; ++bit) {
      if ((control & (1u << bit)) == 0) {
        if (pos >= end) {
          break;
        }
        emit(stored[pos++]);
        ++produced;
        continue;
      }
      if (end - pos < 2) {
        pos = end;
        break;
      }
      // A reference: 12 bits of dictionary offset, 4 bits of length - 2,
      // big-endian. Pointing at the write position itself ends the data.
      const std::uint32_t word =
          std::uint32_t(stored[pos]) << 8 | stored[pos + 1];
      pos += 2;
      const std::uint32_t offset = word >> 4;
      const std::uint32_t length = (word & 0x0F) + 2;
      if (offset == writePosition) {
        ended = true;
        break;
      }
      // Byte by byte: a run may overlap the bytes it is writing.
      for (std::uint32_t k = 0; k < length; ++k) {
        emit(dictionary[(offset + k) % kDictionarySize]);
      }
      produced += length;
    }
  }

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
