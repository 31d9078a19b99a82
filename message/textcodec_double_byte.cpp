// Decoding the tabled double-byte code pages (textcodec_tables.h): a byte
// alone or a pair, each the character its table gives, U+FFFD where it
// gives none.

#include <cstddef>
#include <string>
#include <string_view>

#include "message/textcodec.h"
#include "message/textcodec_tables.h"

namespace kivmsg {
namespace {

// Calls `put` with each character of `bytes` in the page of `table`, whose
// bytes that begin pairs have their rows in `pairRow`.
template <typename Put>
void forEachDoubleByteCharacter(const DoubleByteTable& table,
                                const unsigned char* pairRow,
                                std::string_view bytes, Put put) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t width = table.lastTrail - table.firstTrail + 1u;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      put(c);
      ++i;
      continue;
    }
    const char16_t alone = table.high[c - 0x80];
    if (alone != kBeginsPairs) {
      put(alone);
      ++i;
      continue;
    }
    char16_t pair = kRefusedPair;
    if (i + 1 < n) {
      // Below the range, the difference wraps round past the width.
      const std::size_t trail = std::size_t{p[i + 1]} - table.firstTrail;
      if (trail < width) {
        pair = table.pairs[pairRow[c - 0x80] * width + trail];
      }
    }
    if (pair == kTakenAndRefusedPair) {
      if (i + 2 < n) {
        put(kReplacement);
      }
      i += 3;
    } else if (pair != kRefusedPair) {
      put(pair);
      i += 2;
    } else {
      put(kReplacement);
      ++i;
    }
  }
}

std::size_t utf8Length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

}  // namespace

std::string CodePageDecoder::decodeDoubleByte(std::string_view bytes) const {
  // Measured first, then written, as above.
  std::size_t length = 0;
  forEachDoubleByteCharacter(
      *doubleByte, pairRow.data(), bytes,
      [&length](char32_t cp) { length += utf8Length(cp); });
  std::string out(length, '\0');
  char* o = &out[0];
  forEachDoubleByteCharacter(
      *doubleByte, pairRow.data(), bytes, [&o](char32_t cp) {
        if (cp < 0x80) {
          *o++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
          *o++ = static_cast<char>(0xC0 | (cp >> 6));
          *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          *o++ = static_cast<char>(0xE0 | (cp >> 12));
          *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
      });
  return out;
}

}  // namespace kivmsg
