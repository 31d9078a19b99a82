// An RTF document's fonts and the code pages their text is in: the font
// table's \fcharsetN and \cpgN, and the page each font's runs of 8-bit text
// are decoded in. Private to convert/.

#ifndef KIVMSG_CONVERT_RTFFONTS_H_
#define KIVMSG_CONVERT_RTFFONTS_H_

#include <cstdint>
#include <unordered_map>

#include "convert/rtfwords.h"

namespace kivconvert {

// Whether a \ansicpgN or \cpgN names a code page at all.
inline bool validCodePage(std::int32_t codePage) {
  return codePage > 0 && codePage <= 65535;
}

// The font table as read so far, up to kMaxRtfFonts fonts.
class RtfFonts {
 public:
  // A control word inside the font table: \fN starts a font's entry,
  // \fcharsetN and \cpgN describe it.
  void tableWord(Word word, std::int32_t parameter);

  // The code page of runs in `font`, in a document whose own page is
  // `documentCodePage`. Asked for each run of text, mostly in the same font
  // as the last.
  std::uint32_t codePage(std::int32_t font, std::uint32_t documentCodePage) {
    if (lastLookup.valid && lastLookup.font == font &&
        lastLookup.documentCodePage == documentCodePage) {
      return lastLookup.codePage;
    }
    return lookUpCodePage(font, documentCodePage);
  }

  bool dropped = false;  // fonts past kMaxRtfFonts were met

 private:
  struct FontEntry {
    std::int32_t charset = -1;
    std::int32_t codePage = 0;  // \cpgN, which wins over the character set
  };
  std::uint32_t lookUpCodePage(std::int32_t font,
                               std::uint32_t documentCodePage);

  std::unordered_map<std::int32_t, FontEntry> fonts;
  std::int32_t fontEntry = -1;  // the entry \fcharsetN and \cpgN describe
  struct CodePageLookup {
    bool valid = false;
    std::int32_t font = 0;
    std::uint32_t documentCodePage = 0;
    std::uint32_t codePage = 0;
  };
  CodePageLookup lastLookup;
};

}  // namespace kivconvert

#endif  // KIVMSG_CONVERT_RTFFONTS_H_
