#include "cli/base64.h"

#include <cstring>

namespace kivcli {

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

}  // namespace

void appendBase64(std::string& out, const unsigned char* data,
                  std::size_t length) {
  const std::size_t start = out.size();
  out.resize(start + (length + 2) / 3 * 4);
  char* to = &out[start];
  std::size_t i = 0;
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

}  // namespace kivcli
