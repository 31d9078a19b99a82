// Turns the byte strings that a message file stores into UTF-8: UTF-16LE
// texts by hand, 8-bit texts with the message's code page, from a table for
// the single-byte pages and the common double-byte ones, checked by hand for
// UTF-8 and through iconv for the others.
// Damaged input never fails: what cannot be decoded becomes U+FFFD.

#ifndef KIVMSG_MESSAGE_TEXTCODEC_H_
#define KIVMSG_MESSAGE_TEXTCODEC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivmsg {

struct DoubleByteTable;

// The code page that 8-bit texts fall back to when a file records none, or
// one that this machine cannot convert.
constexpr std::uint32_t kDefaultCodePage = 1252;

// What a byte or unit that decodes to no character becomes.
constexpr char32_t kReplacement = 0xFFFD;

void appendUtf8(std::string& out, char32_t codePoint);

// UTF-16LE to UTF-8. Surrogate pairs are joined; a lone surrogate and an odd
// final byte each become U+FFFD.
std::string utf16leToUtf8(std::string_view bytes);

// Each byte one character U+0000 to U+00FF: how the 8-bit names of a
// compound file's directory are shown.
std::string latin1ToUtf8(std::string_view bytes);

// The inverse where it exists: a UTF-8 text of characters up to U+00FF as
// one byte each. False (and `out` untouched) for anything else.
[[nodiscard]] bool utf8ToLatin1(std::string_view text, std::string& out);

// The length of the well-formed UTF-8 sequence at `p`, of at most `left`
// (> 0) bytes: 1 for ASCII; 0 where none starts there, as for overlong
// forms, surrogates, code points past U+10FFFF and a sequence cut short.
// Inline: the JSON writer asks it of every byte from 0x80 on.
inline std::size_t utf8SequenceLength(const unsigned char* p,
                                      std::size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) {
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    low = c == 0xE0 ? 0xA0 : 0x80;
    high = c == 0xED ? 0x9F : 0xBF;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    low = c == 0xF0 ? 0x90 : 0x80;
    high = c == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (length > left || p[1] < low || p[1] > high) {
    return 0;
  }
  for (std::size_t k = 2; k < length; ++k) {
    if (p[k] < 0x80 || p[k] > 0xBF) {
      return 0;
    }
  }
  return length;
}

// How many bytes from the start of `text` are valid UTF-8.
std::size_t validUtf8Prefix(std::string_view text);
bool isValidUtf8(std::string_view text);
// Each byte that begins no valid sequence becomes U+FFFD, so the result is
// always valid UTF-8; the append form adds it onto `out`.
std::string repairUtf8(std::string_view text);
void appendRepairedUtf8(std::string& out, std::string_view text);

// The iconv names to try for a Windows code page number, best first.
std::string iconvNameFor(std::uint32_t codePage);

// The code pages decoded from tables made from this machine's iconv
// (message/codepages), without opening iconv.
std::vector<std::uint32_t> tabledCodePages();

// Whether every byte below 0x80 of `codePage` reads as that ASCII
// character, whatever comes before or after it, so that an ASCII text needs
// no decoder: false for UTF-7, UTF-16, the ISO-2022 family, HZ, EBCDIC and
// any page not known to.
bool codePageKeepsAscii(std::uint32_t codePage);

// Converts 8-bit texts of one code page to UTF-8. Holds a table or one iconv
// descriptor, which carries state from call to call: a decoder belongs to
// the one owner that made it, used from one thread. It cannot be copied or
// moved; decodeCodePage() below keeps one per thread and hands none out.
class CodePageDecoder {
 public:
  // Falls back to kDefaultCodePage when iconv knows no name for `codePage`.
  // Opens iconv only once a text or a caller of codePage() needs it: that
  // loads a conversion module, which costs more than a short run's texts,
  // and a message that records a page often holds no 8-bit text at all.
  explicit CodePageDecoder(std::uint32_t codePage);
  ~CodePageDecoder();
  CodePageDecoder(const CodePageDecoder&) = delete;
  CodePageDecoder& operator=(const CodePageDecoder&) = delete;

  // The code page actually in use, after any fallback.
  std::uint32_t codePage() {
    settle();
    return active;
  }
  // The code page asked for.
  std::uint32_t requested() const { return wanted; }
  // Whether it is known yet which page is in use: a text has needed it, or
  // codePage() was asked.
  bool settled() const { return isSettled; }
  // How many texts have needed the page so far: all but those of plain
  // ASCII in a page that keeps ASCII as it is.
  std::uint64_t textsThatNeededIt() const { return needed; }
  // Bytes that the code page does not define become U+FFFD, one per byte.
  std::string decode(std::string_view bytes);

 private:
  void settle();
  bool useTable(std::uint32_t codePage);
  bool openFor(std::uint32_t codePage);
  std::string decodeByTable(std::string_view bytes) const;
  std::string decodeDoubleByte(std::string_view bytes) const;
  // Bytes 0x80 to 0xFF of a tabled single-byte page, four each: the length
  // of the character's UTF-8, then its two or three bytes.
  std::array<char, 4 * 128> highUtf8{};
  // A tabled double-byte page, and for each byte 0x80 to 0xFF that begins
  // pairs, the row of its pairs in the table.
  const DoubleByteTable* doubleByte = nullptr;
  std::array<unsigned char, 128> pairRow{};
  bool tabled = false;
  bool isSettled = false;
  std::uint64_t needed = 0;
  void* descriptor = nullptr;  // an iconv_t, kept opaque here
  std::uint32_t wanted;
  std::uint32_t active;
  bool asciiCompatible = false;
  std::vector<char> chunk;  // iconv's output, reused from call to call
};

// `bytes`, 8-bit text of `codePage`, as UTF-8 (CodePageDecoder::decode),
// through the calling thread's own decoder for the page: opening iconv
// loads conversion modules, which costs more than most texts, so each
// thread keeps a few pages' decoders. They never leave the thread that
// made them, so that no two threads can ever share one.
std::string decodeCodePage(std::uint32_t codePage, std::string_view bytes);

// The page that texts of `codePage` are decoded in on this machine: itself,
// or kDefaultCodePage where it cannot be converted here. Opens the calling
// thread's decoder for the page where no text has yet.
std::uint32_t codePageInUse(std::uint32_t codePage);

// A code page as one load uses it: the page asked for, and how many of the
// texts decoded through this record needed it (all but plain ASCII in a page
// that keeps ASCII as it is). Numbers alone, no conversion state: each
// decode() runs on the calling thread's own decoder (decodeCodePage).
struct CodePageUse {
  std::uint32_t codePage = kDefaultCodePage;
  std::uint64_t textsThatNeededIt = 0;

  std::string decode(std::string_view bytes);
};

// Zero characters at the end of a text are the terminator some writers
// store with 8-bit strings; they carry nothing for a reader.
void dropTrailingZeros(std::string& text);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_TEXTCODEC_H_
