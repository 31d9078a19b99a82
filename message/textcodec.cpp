// The decoder of one code page's 8-bit texts: a table where the page has
// one (textcodec_tables.h), UTF-8 checked by hand, iconv for the others,
// and each thread's own decoders for the pages it meets.

#include "message/textcodec.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <iconv.h>

#include "message/textcodec_tables.h"

namespace kivmsg {
namespace {

// Whether every byte of `bytes` is below 0x80, eight at a time.
bool isAscii(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if ((word & 0x8080808080808080ull) != 0) {
      return false;
    }
  }
  for (; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(p[i]) >= 0x80) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool codePageKeepsAscii(std::uint32_t codePage) {
  // Every tabled page does (a table holds the high half alone); of those
  // left to iconv, these hold ASCII as ASCII with no shift sequences.
  // Others that look alike do not: 864 reads '%' as U+066A, Johab (1361)
  // reads '\\' as U+20A9.
  return doubleByteTableFor(codePage) != nullptr ||
         tableFor(codePage) != nullptr || codePage == 1255 ||
         codePage == 1258 || codePage == 51932 || codePage == 54936 ||
         codePage == 65001;
}

std::string iconvNameFor(std::uint32_t codePage) {
  switch (codePage) {
    case 65001:
      return "UTF-8";
    case 65000:
      return "UTF-7";
    case 1200:
      return "UTF-16LE";
    case 1201:
      return "UTF-16BE";
    case 20127:
      return "ASCII";
    case 20866:
      return "KOI8-R";
    case 21866:
      return "KOI8-U";
    case 50220:
    case 50221:
    case 50222:
      return "ISO-2022-JP";
    case 50225:
      return "ISO-2022-KR";
    case 51932:
      return "EUC-JP";
    case 51936:
      return "GB2312";
    case 51949:
      return "EUC-KR";
    case 52936:
      return "HZ";
    case 54936:
      return "GB18030";
    case 932:
      return "CP932";
    case 936:
      return "GBK";
    case 949:
      return "CP949";
    case 950:
      return "BIG5";
    case 10000:
      return "MACINTOSH";
    default:
      break;
  }
  if (codePage >= 28591 && codePage <= 28606) {
    return "ISO-8859-" + std::to_string(codePage - 28590);
  }
  return "CP" + std::to_string(codePage);
}

CodePageDecoder::CodePageDecoder(std::uint32_t codePage)
    : wanted(codePage), active(codePage) {
  // A table where there is one: nothing to open, ever. UTF-8 is checked
  // here too: iconv passes sequences past U+10FFFF (and five- and six-byte
  // forms) through, which left texts that were not UTF-8 at all.
  isSettled = codePage == 65001 || useTable(codePage);
  // Until settled, an ASCII text of a page that keeps ASCII reads as itself
  // whatever page it turns out to be: the fallback keeps ASCII too.
  asciiCompatible = codePageKeepsAscii(codePage);
}

void CodePageDecoder::settle() {
  if (isSettled) {
    return;
  }
  isSettled = true;
  if (!openFor(wanted)) {
    useTable(kDefaultCodePage);
  }
  // `asciiCompatible` stays the asked page's: which texts need the page
  // must not change with whether the page was settled before.
}

CodePageDecoder::~CodePageDecoder() {
  if (descriptor != nullptr) {
    iconv_close(static_cast<iconv_t>(descriptor));
  }
}

bool CodePageDecoder::openFor(std::uint32_t codePage) {
  // Code page 0 and other nonsense numbers would name no conversion anyway;
  // refusing them here keeps "CP0" from ever being asked for.
  if (codePage == 0 || codePage > 65535) {
    return false;
  }
  const std::string names[] = {iconvNameFor(codePage),
                               "WINDOWS-" + std::to_string(codePage)};
  for (const std::string& name : names) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd != reinterpret_cast<iconv_t>(-1)) {
      descriptor = cd;
      active = codePage;
      return true;
    }
  }
  return false;
}

std::string CodePageDecoder::decode(std::string_view bytes) {
  // Most 8-bit texts are plain ASCII, which these code pages keep as is:
  // no conversion needed.
  if (asciiCompatible && isAscii(bytes)) {
    return std::string(bytes);
  }
  ++needed;
  settle();
  if (tabled) {
    return decodeByTable(bytes);
  }
  if (active == 65001) {
    return repairUtf8(bytes);
  }
  iconv_t cd = static_cast<iconv_t>(descriptor);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state

  std::string out;
  chunk.resize(4096);
  auto* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  bool flushed = false;
  while (!flushed) {
    char* outPtr = chunk.data();
    std::size_t outLeft = chunk.size();
    std::size_t rc;
    if (inLeft > 0) {
      rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    } else {
      // Ends a stateful encoding (ISO-2022-JP) with its shift back.
      rc = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
      flushed = rc != static_cast<std::size_t>(-1) || errno != E2BIG;
    }
    const int error = errno;
    out.append(chunk.data(), static_cast<std::size_t>(outPtr - chunk.data()));
    if (rc != static_cast<std::size_t>(-1) || inLeft == 0) {
      continue;
    }
    if (error == E2BIG) {
      continue;
    }
    // EILSEQ: a byte the code page does not define. EINVAL: a sequence cut
    // off by the end of the text. Either way one byte is replaced and
    // skipped, so the loop always moves on.
    appendUtf8(out, kReplacement);
    ++in;
    --inLeft;
  }
  return out;
}

namespace {

// The calling thread's decoder for `codePage`. The reference is used at once
// by the caller below and never kept: the next call may drop the set.
CodePageDecoder& threadDecoder(std::uint32_t codePage) {
  constexpr std::size_t kMaxKept = 32;
  thread_local std::map<std::uint32_t, std::unique_ptr<CodePageDecoder>> kept;
  auto found = kept.find(codePage);
  if (found == kept.end()) {
    if (kept.size() >= kMaxKept) {
      kept.clear();  // a run over files of ever new code pages
    }
    found = kept.emplace(codePage, std::make_unique<CodePageDecoder>(codePage))
                .first;
  }
  return *found->second;
}

}  // namespace

std::string decodeCodePage(std::uint32_t codePage, std::string_view bytes) {
  return threadDecoder(codePage).decode(bytes);
}

std::uint32_t codePageInUse(std::uint32_t codePage) {
  return threadDecoder(codePage).codePage();
}

std::string CodePageUse::decode(std::string_view bytes) {
  CodePageDecoder& decoder = threadDecoder(codePage);
  const std::uint64_t before = decoder.textsThatNeededIt();
  std::string text = decoder.decode(bytes);
  textsThatNeededIt += decoder.textsThatNeededIt() - before;
  return text;
}

void dropTrailingZeros(std::string& text) {
  while (!text.empty() && text.back() == '\0') {
    text.pop_back();
  }
}

}  // namespace kivmsg
