#include "common/base64.h"

#include <cstring>

#include "common/cpu.h"

namespace kivcommon {

std::string base64Encode(const unsigned char* data, std::size_t length) {
  std::string out;
  appendBase64(out, data, length);
  return out;
}

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Both characters of each twelve bits: one lookup for two, half the loads
// of one character at a time (8 KiB, built when compiled).
struct PairTable {
  char pairs[4096][2] = {};
  constexpr PairTable() {
    for (int i = 0; i < 4096; ++i) {
      pairs[i][0] = kAlphabet[i >> 6];
      pairs[i][1] = kAlphabet[i & 63];
    }
  }
};
constexpr PairTable kPairs;

#ifdef KIVCOMMON_X86_BLOCKS
// Twelve bytes into sixteen characters at once, while sixteen bytes can be
// loaded: the bytes shuffled so that each 32-bit lane holds three, their
// four 6-bit groups moved into a byte each by two multiplications, and each
// group made a character by adding what its range of the alphabet needs.
// Gives how many bytes it took.
__attribute__((target("ssse3"))) std::size_t encodeBlocks(
    const unsigned char* data, std::size_t length, char* to) {
  const __m128i spread =
      _mm_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  // By the group's range: 0-25 and 26-51 apart by the comparison below,
  // 52-61 as 1-10, 62 and 63 as 11 and 12.
  const __m128i offsets = _mm_setr_epi8(
      'a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
      '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
  std::size_t i = 0;
  for (; length - i >= 16; i += 12, to += 16) {
    const __m128i in = _mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), spread);
    const __m128i high =
        _mm_mulhi_epu16(_mm_and_si128(in, _mm_set1_epi32(0x0FC0FC00)),
                        _mm_set1_epi32(0x04000040));
    const __m128i low =
        _mm_mullo_epi16(_mm_and_si128(in, _mm_set1_epi32(0x003F03F0)),
                        _mm_set1_epi32(0x01000010));
    const __m128i groups = _mm_or_si128(high, low);
    __m128i range = _mm_subs_epu8(groups, _mm_set1_epi8(51));
    range = _mm_or_si128(
        range, _mm_and_si128(_mm_cmpgt_epi8(_mm_set1_epi8(26), groups),
                             _mm_set1_epi8(13)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to),
                     _mm_add_epi8(_mm_shuffle_epi8(offsets, range), groups));
  }
  return i;
}
#endif

}  // namespace

void appendBase64(std::string& out, const unsigned char* data,
                  std::size_t length) {
  const std::size_t start = out.size();
  out.resize(start + (length + 2) / 3 * 4);
  char* to = &out[start];
  std::size_t i = 0;
#ifdef KIVCOMMON_X86_BLOCKS
  if (length >= 16 && hasSsse3()) {
    i = encodeBlocks(data, length, to);
    to += i / 3 * 4;
  }
#endif
  for (; i + 3 <= length; i += 3, to += 4) {
    const unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 |
                       unsigned(data[i + 2]);
    std::memcpy(to, kPairs.pairs[v >> 12], 2);
    std::memcpy(to + 2, kPairs.pairs[v & 0xFFF], 2);
  }
  if (length - i == 1) {
    const unsigned v = unsigned(data[i]) << 16;
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    to[2] = '=';
    to[3] = '=';
  } else if (length - i == 2) {
    const unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8;
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    to[2] = kAlphabet[(v >> 6) & 63];
    to[3] = '=';
  }
}

}  // namespace kivcommon
