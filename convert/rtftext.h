// The text an RTF conversion writes, as UTF-8: runs of 8-bit text decoded
// in the code page they are in, \uN characters with their surrogate pairs
// joined, and the few characters control symbols stand for. Private to
// convert/. Asked for nearly every token of a document: what runs per
// token stays inline here.

#ifndef KIVMSG_CONVERT_RTFTEXT_H_
#define KIVMSG_CONVERT_RTFTEXT_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "convert/codec.h"

namespace kivconvert {

// Eight bytes at a time, the last eight overlapping the others, and a
// short run in two or three loads: most runs of text are ASCII, and a
// loop over the bytes left over would end at a place no predictor knows.
inline bool allAscii(std::string_view bytes) {
  const char* p = bytes.data();
  const std::size_t n = bytes.size();
  if (n >= 8) {
    std::uint64_t all = 0;
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + i, sizeof v);
      all |= v;
    }
    std::uint64_t last;
    std::memcpy(&last, p + n - 8, sizeof last);
    return ((all | last) & 0x8080808080808080ull) == 0;
  }
  if (n >= 4) {
    std::uint32_t first;
    std::uint32_t last;
    std::memcpy(&first, p, sizeof first);
    std::memcpy(&last, p + n - 4, sizeof last);
    return ((first | last) & 0x80808080u) == 0;
  }
  if (n == 0) {
    return true;
  }
  // One to three bytes: the first, the middle and the last are all.
  return ((p[0] | p[n / 2] | p[n - 1]) & 0x80) == 0;
}

// Writes onto a string that the caller owns and that outlives it.
class RtfText {
 public:
  explicit RtfText(std::string& out) : text(out) {}
  RtfText(const RtfText&) = delete;
  RtfText& operator=(const RtfText&) = delete;

  // Bytes of text in `codePage`, in a document whose own page is
  // `documentCodePage`. They wait in `pending` until something else
  // arrives, so that a double-byte character written as two \'hh escapes
  // is decoded whole. `ascii` says the run is known to have no byte above
  // 0x7F; without it, the run is looked at.
  void bytes(std::string_view run, std::uint32_t codePage,
             std::uint32_t documentCodePage, bool ascii) {
    if (!pending.empty() && pendingCodePage != codePage) {
      flush();
    }
    if (pending.empty() && asciiCompatibleCached(codePage) &&
        (ascii || allAscii(run))) {
      resolveHigh();
      text.append(run);
      return;
    }
    pendingCodePage = codePage;
    pendingDocumentCodePage = documentCodePage;
    pending.append(run);
  }

  // Called before nearly every token: the test stays inline.
  void flush() {
    if (!pending.empty()) {
      decodePending();
    }
  }

  // At most three bytes: one at a time costs less than a call to append.
  void utf8(std::string_view bytes) {
    flush();
    resolveHigh();
    for (const char c : bytes) {
      text.push_back(c);
    }
  }

  // A \uN character. A high surrogate waits for the low one that should
  // follow in the next \uN; alone, either becomes U+FFFD.
  void codePoint(char32_t c) {
    flush();
    if (c >= 0xDC00 && c <= 0xDFFF && pendingHigh != 0) {
      appendUtf8(text, 0x10000 + ((pendingHigh - 0xD800) << 10) + (c - 0xDC00));
      pendingHigh = 0;
      return;
    }
    resolveHigh();
    if (c >= 0xD800 && c <= 0xDBFF) {
      pendingHigh = c;
      return;
    }
    appendUtf8(text, c);  // a lone low surrogate becomes U+FFFD here
  }

  // A high surrogate still waiting, before anything else is written.
  void resolveHigh() {
    if (pendingHigh != 0) {
      appendUtf8(text, kReplacement);
      pendingHigh = 0;
    }
  }

  // At the end of the document: what waits is written.
  void finish() {
    flush();
    if (pendingHigh != 0) {
      appendUtf8(text, kReplacement);
    }
  }

  std::string& text;  // not owned

 private:
  // Asked for each run of text, mostly of the same code page as the last.
  bool asciiCompatibleCached(std::uint32_t codePage) {
    if (codePage != asciiCheck.codePage) {
      asciiCheck = {codePage, codePageKeepsAscii(codePage)};
    }
    return asciiCheck.compatible;
  }
  void decodePending();
  std::uint32_t decodingPage(std::uint32_t codePage,
                             std::uint32_t documentCodePage);

  struct AsciiCheck {
    std::uint32_t codePage = 0;  // no code page is 0
    bool compatible = false;
  };
  AsciiCheck asciiCheck;
  std::string pending;
  std::uint32_t pendingCodePage = kDefaultCodePage;
  std::uint32_t pendingDocumentCodePage = kDefaultCodePage;
  char32_t pendingHigh = 0;
  std::vector<std::uint32_t> codePagesUsed;
};

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFTEXT_H_
