// The compressed RTF decoder as it stood before its fast paths, with a
// CRC taken a bit at a time: what the differential test compares the
// decoder with. Not for use outside the tests.

#include "tests/message/rtfcompressed_reference.h"

#include <algorithm>
#include <cstring>

#include "message/rtfcompressed.h"

namespace kivmsg {
namespace reference {
namespace {

constexpr std::uint32_t kDictionarySize = 4096;
constexpr std::size_t kMaxGroupOutput = 8 * 17;
constexpr std::size_t kMaxGroupInput = 1 + 8 * 2;

std::uint32_t readLe32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::uint32_t bitwiseCrc(const unsigned char* data, std::size_t length) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
  }
  return crc;
}

}  // namespace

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
  const bool crcMatches = bitwiseCrc(in + begin, end - begin) == crc;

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

}  // namespace reference
}  // namespace kivmsg
