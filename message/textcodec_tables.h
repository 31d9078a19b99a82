// The code pages that message/textcodec.cpp decodes from tables rather than
// through iconv, the tables made from this machine's iconv once
// (message/codepages): single-byte pages, and the common double-byte ones.
// Private to the text codec.

#ifndef KIVMSG_MESSAGE_TEXTCODEC_TABLES_H_
#define KIVMSG_MESSAGE_TEXTCODEC_TABLES_H_

#include <cstddef>
#include <cstdint>

namespace kivmsg {

// The single-byte code pages decoded here rather than through iconv: the
// character of each byte from 0x80 on, U+FFFD where the page has none.
// Below 0x80 each is ASCII.
struct CodePageTable {
  std::uint32_t codePage;
  char16_t high[128];
};

// The double-byte code pages decoded here rather than through iconv: below
// 0x80 each byte is ASCII; from 0x80 on, a byte is a character alone
// (U+FFFD where the page has none) or begins a pair. A pair is a character
// or refused (always where its second byte is outside the page's range):
// then its first byte is U+FFFD and the second is read again, as iconv
// leaves it. A first byte at the end of the text is U+FFFD.
struct DoubleByteTable {
  std::uint32_t codePage;
  unsigned char firstTrail;
  unsigned char lastTrail;
  // For each byte that begins pairs, in order, the characters of the pairs
  // it makes with each second byte of the range.
  const char16_t* pairs;
  std::size_t pairCount;
  // Bytes 0x80 to 0xFF alone; kBeginsPairs for those that begin pairs.
  char16_t high[128];
};

// In a double-byte table: a byte alone that begins pairs, and a pair the
// page refuses.
inline constexpr char16_t kBeginsPairs = 0;
inline constexpr char16_t kRefusedPair = 0;
// A pair that iconv takes and then refuses (CP949's 0xA2 0xE8): through
// iconv, the byte after it was the one replaced and skipped, and at the end
// of the text nothing was. Kept so, so that texts read as they did.
inline constexpr char16_t kTakenAndRefusedPair = 0xFFFF;

// The table of `codePage`, or null where it has none of that kind.
const CodePageTable* tableFor(std::uint32_t codePage);
const DoubleByteTable* doubleByteTableFor(std::uint32_t codePage);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_TEXTCODEC_TABLES_H_
