#include "convert/rtffonts.h"

#include "convert/limits.h"

namespace kivconvert {
namespace {

// The code page that a font table's \fcharsetN means. 0 is ANSI (1252 by
// definition), 1 asks for the document's own code page; the symbol set is
// read as 1252, which puts its bullet at least near the right glyph.
std::uint32_t codePageForCharset(std::int32_t charset,
                                 std::uint32_t documentCodePage) {
  switch (charset) {
    case 0:
    case 2:
      return 1252;
    case 77:
      return 10000;
    case 78:
      return 10001;
    case 79:
      return 10003;
    case 80:
      return 10008;
    case 81:
      return 10002;
    case 128:
      return 932;
    case 129:
      return 949;
    case 130:
      return 1361;
    case 134:
      return 936;
    case 136:
      return 950;
    case 161:
      return 1253;
    case 162:
      return 1254;
    case 163:
      return 1258;
    case 177:
      return 1255;
    case 178:
      return 1256;
    case 186:
      return 1257;
    case 204:
      return 1251;
    case 222:
      return 874;
    case 238:
      return 1250;
    case 254:
      return 437;
    case 255:
      return 850;
    default:
      return documentCodePage;
  }
}

}  // namespace

void RtfFonts::tableWord(Word word, std::int32_t parameter) {
  lastLookup.valid = false;  // the table may change under it
  if (word == Word::Font) {
    if (fonts.size() < kMaxRtfFonts || fonts.count(parameter) != 0) {
      fontEntry = parameter;
      fonts[fontEntry];
    } else {
      fontEntry = -1;
      dropped = true;
    }
    return;
  }
  const auto entry = fonts.find(fontEntry);
  if (entry == fonts.end()) {
    return;
  }
  if (word == Word::Charset) {
    entry->second.charset = parameter;
  } else if (word == Word::CodePage) {
    entry->second.codePage = parameter;
  }
}

std::uint32_t RtfFonts::lookUpCodePage(std::int32_t font,
                                       std::uint32_t documentCodePage) {
  std::uint32_t codePage = documentCodePage;
  const auto found = fonts.find(font);
  if (found != fonts.end()) {
    codePage =
        validCodePage(found->second.codePage)
            ? static_cast<std::uint32_t>(found->second.codePage)
            : codePageForCharset(found->second.charset, documentCodePage);
  }
  lastLookup = {true, font, documentCodePage, codePage};
  return codePage;
}

}  // namespace kivconvert
