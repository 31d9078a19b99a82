// Splits RTF into its tokens: group marks, control words with their
// parameters, control symbols, hex-escaped bytes, runs of text and \bin
// data. One pass, no lookahead beyond the current token: linear in the
// input whatever it holds.

#ifndef KIVMSG_CONVERT_RTFREADER_H_
#define KIVMSG_CONVERT_RTFREADER_H_

#include <cstdint>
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

 private:
  std::string_view in;
  std::size_t pos = 0;
};

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFREADER_H_
