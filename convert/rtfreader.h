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
  // controlSymbol(symbol), hexByte(byte), text(run) or binary(data), the
  // token's kind deciding which: no token in between, and always inlined
  // into the caller's loop, so that a converter branches once on what it
  // reads. Gives what the call gives, false at the end of the input.
  template <class Handler>
  bool step(Handler& handler);

  // Reads past `tokens` if the input goes on with them: control words and
  // symbols as the input would spell them, the last one a control word
  // other than \bin, written without its parameter. The parameter and the
  // space after it, if the input has them, are read too, as step() would. For a
  // converter that knows what a common sequence does as a whole, cheaper than
  // each token.
  bool skip(std::string_view tokens);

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

inline int hexValue(char c) {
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

inline bool endsText(char c) {
  return c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n' ||
         c == '\0';
}

// Where the run of text from `pos` ends: sixteen bytes at a time, as the
// run is most of what a reader of RTF looks at. The vectors are the
// compiler's own, which become SIMD registers where the machine has them.
inline std::size_t textEnd(std::string_view in, std::size_t pos) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  for (; pos + 16 <= in.size(); pos += 16) {
    Bytes16 v;
    std::memcpy(&v, in.data() + pos, sizeof v);
    const auto ends = (v == '{') | (v == '}') | (v == '\\') | (v == '\r') |
                      (v == '\n') | (v == 0);
    std::uint64_t halves[2];
    std::memcpy(halves, &ends, sizeof halves);
    if (halves[0] != 0) {
      return pos + static_cast<std::size_t>(__builtin_ctzll(halves[0])) / 8;
    }
    if (halves[1] != 0) {
      return pos + 8 + static_cast<std::size_t>(__builtin_ctzll(halves[1])) / 8;
    }
  }
  while (pos < in.size() && !endsText(in[pos])) {
    ++pos;
  }
  return pos;
}

// Where the letters of a control word from `pos` end: sixteen at a time,
// so that words of every length cost the same few steps and no loop ends
// at a place the processor cannot foresee.
inline std::size_t letterEnd(std::string_view in, std::size_t pos) {
  using Bytes16 = unsigned char __attribute__((vector_size(16)));
  if (pos + 16 <= in.size()) {
    Bytes16 v;
    std::memcpy(&v, in.data() + pos, sizeof v);
    const auto others = ((v | 0x20) - 'a') >= 26;
    std::uint64_t halves[2];
    std::memcpy(halves, &others, sizeof halves);
    if (halves[0] != 0) {
      return pos + static_cast<std::size_t>(__builtin_ctzll(halves[0])) / 8;
    }
    if (halves[1] != 0) {
      return pos + 8 + static_cast<std::size_t>(__builtin_ctzll(halves[1])) / 8;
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
    return false;
  }
  const char c = in[pos];
  if (c == '{') {
    ++pos;
    return handler.groupStart();
  }
  if (c == '}') {
    ++pos;
    return handler.groupEnd();
  }
  if (c != '\\') {
    const std::size_t begin = pos;
    pos = textEnd(in, pos);
    return handler.text(in.substr(begin, pos - begin));
  }
  ++pos;  // the backslash
  if (pos >= in.size()) {
    return false;  // a lone backslash at the end says nothing
  }
  const char after = in[pos];
  if (!isLetter(after)) {
    ++pos;
    if (after == '\'') {
      // Two hex digits follow: the loop above dropped any other escape.
      const auto byte = static_cast<unsigned char>(hexValue(in[pos]) * 16 +
                                                   hexValue(in[pos + 1]));
      pos += 2;
      return handler.hexByte(byte);
    }
    return handler.controlSymbol(after == '\r' ? '\n' : after);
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
    bool text(std::string_view run) {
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
