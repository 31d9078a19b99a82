// Splits RTF into its tokens: group marks, control words with their
// parameters, control symbols, hex-escaped bytes, runs of text and \bin
// data. One pass, no lookahead beyond the current token: linear in the
// input whatever it holds.

#ifndef KIVMSG_CONVERT_RTFREADER_H_
#define KIVMSG_CONVERT_RTFREADER_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "convert/codec.h"

namespace kivconvert {

struct RtfToken {
  enum Kind {
    End,            // no more input
    GroupStart,     // {
    GroupEnd,       // }
    ControlWord,    // \word or \wordN, `word` and `parameter`
    ControlSymbol,  // \ and one other character, `symbol`
    HexByte,        // \'hh, `byte`
    Text,           // bytes that stand for themselves, `text`
    Binary,         // the N bytes after \binN, `text`
  };
  Kind kind = End;
  std::string_view word;
  bool hasParameter = false;
  std::int32_t parameter = 0;  // clamped to the range of int32
  char symbol = 0;             // a line end after \ arrives as '\n'
  unsigned char byte = 0;
  std::string_view text;
};

class RtfReader {
 public:
  // Control words longer than this are truncated: the format allows 32
  // letters, and no control word we act on is longer.
  static constexpr std::size_t MaxWordLength = 32;

  explicit RtfReader(std::string_view rtf) : in(rtf) {}
  RtfToken next();

  // Reads one token and hands it to `handler` as one call of groupStart(),
  // groupEnd(), controlWord(word, hasParameter, parameter),
  // controlSymbol(symbol), hexByte(byte), text(run, ascii) or binary(data),
  // the token's kind deciding which: no token in between, and always
  // inlined into the caller's loop, so that a converter branches once on
  // what it reads. `ascii` says whether the run has no byte above 0x7F.
  // Gives what the call gives, false at the end of the input.
  template <class Handler>
  bool step(Handler& handler);

  // Reads past `tokens` if the input goes on with them: control words and
  // symbols as the input would spell them, the last one a control word
  // other than \bin, written without its parameter. The parameter and the
  // space after it, if the input has them, are read too, as step() would. For a
  // converter that knows what a common sequence does as a whole, cheaper than
  // each token.
  bool skip(std::string_view tokens);

  // Reads a run of text and the group end after it if the input goes on
  // with both, and sets `run` to the run, never empty, and `ascii` as
  // text() would have it.
  bool textRunThenGroupEnd(std::string_view& run, bool& ascii);

 private:
  std::string_view in;
  std::size_t pos = 0;
};

namespace rtfreader_detail {

// One comparison each: setting bit 5 folds capitals onto small letters
// and moves no other byte into their range.
inline bool isLetter(char c) {
  return static_cast<unsigned char>((c | 0x20) - 'a') < 26;
}
inline bool isDigit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

inline bool endsText(char c) {
  return c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n' ||
         c == '\0';
}

using Bytes16 = unsigned char __attribute__((vector_size(16)));

// One bit for each byte of a comparison's result, the first byte's the
// lowest: one instruction where the machine has SSE2. The ending byte of a
// run is then found with no branch between the two halves of the vector,
// which matters at every token.
inline unsigned byteBits(Bytes16 found) {
#ifdef __SSE2__
  return static_cast<unsigned>(
      _mm_movemask_epi8(reinterpret_cast<__m128i>(found)));
#else
  std::uint64_t halves[2];
  std::memcpy(halves, &found, sizeof halves);
  // Each byte is 0 or 0xFF: the multiply gathers their low bits.
  const auto gather = [](std::uint64_t half) {
    return static_cast<unsigned>(
        ((half & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
  };
  return gather(halves[0]) | gather(halves[1]) << 8;
#endif
}

// The top bit of each byte, the first byte's the lowest.
inline unsigned highBits(Bytes16 v) {
#ifdef __SSE2__
  return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(v)));
#else
  return byteBits(v >= 0x80);
#endif
}

// Where the run of text from `pos` ends: sixteen bytes at a time, as the
// run is most of what a reader of RTF looks at. The vectors are the
// compiler's own, which become SIMD registers where the machine has them.
// `ascii` says whether the run has no byte above 0x7F: found on the way,
// it spares a converter a second look at most runs.
inline std::size_t textEnd(std::string_view in, std::size_t pos, bool& ascii) {
  unsigned high = 0;
  for (; pos + 16 <= in.size(); pos += 16) {
    Bytes16 v;
    std::memcpy(&v, in.data() + pos, sizeof v);
    const unsigned ends = byteBits((v == '{') | (v == '}') | (v == '\\') |
                                   (v == '\r') | (v == '\n') | (v == 0));
    if (ends != 0) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(ends));
      ascii = (high | (highBits(v) & ((1u << at) - 1))) == 0;
      return pos + at;
    }
    high |= highBits(v);
  }
  for (; pos < in.size() && !endsText(in[pos]); ++pos) {
    high |= static_cast<unsigned char>(in[pos]) & 0x80;
  }
  ascii = high == 0;
  return pos;
}

// Where the letters of a control word from `pos` end: sixteen at a time,
// so that words of every length cost the same few steps and no loop ends
// at a place the processor cannot foresee.
inline std::size_t letterEnd(std::string_view in, std::size_t pos) {
  if (pos + 16 <= in.size()) {
    Bytes16 v;
    std::memcpy(&v, in.data() + pos, sizeof v);
    const unsigned others = byteBits(((v | 0x20) - 'a') >= 26);
    if (others != 0) {
      return pos + static_cast<std::size_t>(__builtin_ctz(others));
    }
    pos += 16;
  }
  while (pos < in.size() && isLetter(in[pos])) {
    ++pos;
  }
  return pos;
}

}  // namespace rtfreader_detail

template <class Handler>
[[gnu::always_inline]] inline bool RtfReader::step(Handler& handler) {
  using namespace rtfreader_detail;
  // Line ends in RTF are layout of the file, not text; zero bytes are the
  // padding some writers leave after the document. A broken \' escape is
  // dropped here too, in the loop: a file of nothing but broken escapes
  // must not cost a call frame each. Each is looked for only where the
  // byte that starts a token has said what it can be.
  for (;;) {
    if (pos >= in.size()) {
      return false;
    }
    const char c = in[pos];
    switch (c) {
      case '{':
        ++pos;
        return handler.groupStart();
      case '}':
        ++pos;
        return handler.groupEnd();
      case '\\':
        break;
      case '\r':
      case '\n':
      case '\0':
        ++pos;
        continue;
      default: {
        const std::size_t begin = pos;
        bool ascii;
        pos = textEnd(in, pos, ascii);
        return handler.text(in.substr(begin, pos - begin), ascii);
      }
    }
    ++pos;  // the backslash
    if (pos >= in.size()) {
      return false;  // a lone backslash at the end says nothing
    }
    const char after = in[pos];
    if (isLetter(after)) {
      break;
    }
    ++pos;
    if (after != '\'') {
      return handler.controlSymbol(after == '\r' ? '\n' : after);
    }
    if (pos + 1 < in.size() && hexDigitValue(in[pos]) >= 0 &&
        hexDigitValue(in[pos + 1]) >= 0) {
      const auto byte = static_cast<unsigned char>(hexDigitValue(in[pos]) * 16 +
                                                   hexDigitValue(in[pos + 1]));
      pos += 2;
      return handler.hexByte(byte);
    }
    if (pos < in.size() && hexDigitValue(in[pos]) >= 0) {
      ++pos;  // the one hex digit a broken escape did have
    }
  }
  const std::size_t wordBegin = pos;
  pos = letterEnd(in, pos);
  const std::string_view word =
      in.substr(wordBegin, std::min(pos - wordBegin, MaxWordLength));
  bool negative = false;
  if (pos + 1 < in.size() && in[pos] == '-' && isDigit(in[pos + 1])) {
    negative = true;
    ++pos;
  }
  bool hasParameter = false;
  std::int64_t value = 0;
  while (pos < in.size() && isDigit(in[pos])) {
    hasParameter = true;
    // Saturates instead of wrapping; the digits are still all consumed.
    value = std::min<std::int64_t>(value * 10 + (in[pos] - '0'), std::int64_t(1)
                                                                     << 32);
    ++pos;
  }
  if (negative) {
    value = -value;
  }
  const auto parameter = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  if (pos < in.size() && in[pos] == ' ') {
    ++pos;  // the space that ends a control word is part of it
  }
  if (parameter > 0 && word == "bin") {
    // Raw bytes follow; the count is a claim, the input is what there is.
    const std::size_t length =
        std::min<std::size_t>(std::size_t(parameter), in.size() - pos);
    const std::string_view data = in.substr(pos, length);
    pos += length;
    return handler.binary(data);
  }
  return handler.controlWord(word, hasParameter, parameter);
}

inline bool RtfReader::skip(std::string_view tokens) {
  using namespace rtfreader_detail;
  if (in.size() - pos < tokens.size() ||
      std::memcmp(in.data() + pos, tokens.data(), tokens.size()) != 0) {
    return false;
  }
  std::size_t p = pos + tokens.size();
  if (p < in.size() && isLetter(in[p])) {
    return false;  // a longer word
  }
  if (p + 1 < in.size() && in[p] == '-' && isDigit(in[p + 1])) {
    ++p;
  }
  while (p < in.size() && isDigit(in[p])) {
    ++p;
  }
  if (p < in.size() && in[p] == ' ') {
    ++p;
  }
  pos = p;
  return true;
}

inline bool RtfReader::textRunThenGroupEnd(std::string_view& run, bool& ascii) {
  using namespace rtfreader_detail;
  if (pos >= in.size() || endsText(in[pos])) {
    return false;
  }
  const std::size_t end = textEnd(in, pos, ascii);
  if (end >= in.size() || in[end] != '}') {
    return false;
  }
  run = in.substr(pos, end - pos);
  pos = end + 1;
  return true;
}

inline RtfToken RtfReader::next() {
  struct Collector {
    RtfToken token;
    bool groupStart() {
      token.kind = RtfToken::GroupStart;
      return true;
    }
    bool groupEnd() {
      token.kind = RtfToken::GroupEnd;
      return true;
    }
    bool controlWord(std::string_view word, bool hasParameter,
                     std::int32_t parameter) {
      token.kind = RtfToken::ControlWord;
      token.word = word;
      token.hasParameter = hasParameter;
      token.parameter = parameter;
      return true;
    }
    bool controlSymbol(char symbol) {
      token.kind = RtfToken::ControlSymbol;
      token.symbol = symbol;
      return true;
    }
    bool hexByte(unsigned char byte) {
      token.kind = RtfToken::HexByte;
      token.byte = byte;
      return true;
    }
    bool text(std::string_view run, bool) {
      token.kind = RtfToken::Text;
      token.text = run;
      return true;
    }
    bool binary(std::string_view data) {
      token.kind = RtfToken::Binary;
      token.text = data;
      return true;
    }
  };
  Collector collector;
  step(collector);
  return collector.token;
}

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFREADER_H_
