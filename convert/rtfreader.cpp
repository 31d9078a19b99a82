#include "convert/rtfreader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kivconvert {
namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

bool endsText(char c) {
  return c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n' ||
         c == '\0';
}

// Where the run of text from `pos` ends: eight bytes at a time, as the run
// is most of what a reader of RTF looks at. Each test is the usual one for
// a zero byte, which can flag a byte above a true find, never one below
// it, so the lowest flag is right.
std::size_t textEnd(std::string_view in, std::size_t pos) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  for (; pos + 8 <= in.size(); pos += 8) {
    std::uint64_t v;
    std::memcpy(&v, in.data() + pos, sizeof v);
    const std::uint64_t flags =
        hasZero(v) | hasZero(v ^ (kOnes * '{')) | hasZero(v ^ (kOnes * '}')) |
        hasZero(v ^ (kOnes * '\\')) | hasZero(v ^ (kOnes * '\r')) |
        hasZero(v ^ (kOnes * '\n'));
    if (flags != 0) {
      return pos + static_cast<std::size_t>(__builtin_ctzll(flags)) / 8;
    }
  }
  while (pos < in.size() && !endsText(in[pos])) {
    ++pos;
  }
  return pos;
}

}  // namespace

RtfToken RtfReader::next() {
  RtfToken token;
  // Line ends in RTF are layout of the file, not text; zero bytes are the
  // padding some writers leave after the document. A broken \' escape is
  // dropped here too, in the loop: a file of nothing but broken escapes
  // must not cost a call frame each.
  for (;;) {
    if (pos < in.size() &&
        (in[pos] == '\r' || in[pos] == '\n' || in[pos] == '\0')) {
      ++pos;
    } else if (pos + 1 < in.size() && in[pos] == '\\' && in[pos + 1] == '\'' &&
               !(pos + 3 < in.size() && hexValue(in[pos + 2]) >= 0 &&
                 hexValue(in[pos + 3]) >= 0)) {
      pos += 2;
      if (pos < in.size() && hexValue(in[pos]) >= 0) {
        ++pos;  // the one hex digit it did have
      }
    } else {
      break;
    }
  }
  if (pos >= in.size()) {
    return token;
  }
  const char c = in[pos];
  if (c == '{' || c == '}') {
    ++pos;
    token.kind = c == '{' ? RtfToken::GroupStart : RtfToken::GroupEnd;
    return token;
  }
  if (c != '\\') {
    const std::size_t begin = pos;
    pos = textEnd(in, pos);
    token.kind = RtfToken::Text;
    token.text = in.substr(begin, pos - begin);
    return token;
  }
  ++pos;  // the backslash
  if (pos >= in.size()) {
    return token;  // a lone backslash at the end says nothing
  }
  const char after = in[pos];
  if (!isLetter(after)) {
    ++pos;
    if (after == '\'') {
      // Two hex digits follow: the loop above dropped any other escape.
      token.kind = RtfToken::HexByte;
      token.byte = static_cast<unsigned char>(hexValue(in[pos]) * 16 +
                                              hexValue(in[pos + 1]));
      pos += 2;
      return token;
    }
    token.kind = RtfToken::ControlSymbol;
    token.symbol = after == '\r' ? '\n' : after;
    return token;
  }
  const std::size_t wordBegin = pos;
  while (pos < in.size() && isLetter(in[pos])) {
    ++pos;
  }
  token.kind = RtfToken::ControlWord;
  token.word = in.substr(wordBegin, std::min(pos - wordBegin, MaxWordLength));
  bool negative = false;
  if (pos + 1 < in.size() && in[pos] == '-' && isDigit(in[pos + 1])) {
    negative = true;
    ++pos;
  }
  std::int64_t value = 0;
  while (pos < in.size() && isDigit(in[pos])) {
    token.hasParameter = true;
    // Saturates instead of wrapping; the digits are still all consumed.
    value = std::min<std::int64_t>(value * 10 + (in[pos] - '0'), std::int64_t(1)
                                                                     << 32);
    ++pos;
  }
  if (negative) {
    value = -value;
  }
  token.parameter = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  if (pos < in.size() && in[pos] == ' ') {
    ++pos;  // the space that ends a control word is part of it
  }
  if (token.word == "bin" && token.parameter > 0) {
    // Raw bytes follow; the count is a claim, the input is what there is.
    const std::size_t length =
        std::min<std::size_t>(std::size_t(token.parameter), in.size() - pos);
    token.kind = RtfToken::Binary;
    token.text = in.substr(pos, length);
    pos += length;
  }
  return token;
}

}  // namespace kivconvert
