#include "message/textcodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <iconv.h>

#include "container/ssfunctions.h"

namespace kivmsg {

// The double-byte code pages decoded here rather than through iconv: below
// 0x80 each byte is ASCII; from 0x80 on, a byte is a character alone
// (U+FFFD where the page has none) or begins a pair. A pair is a character
// or refused (always where its second byte is outside the page's range):
// then its first byte is U+FFFD and the second is read again, as iconv
// leaves it. A first byte at the end of the text is U+FFFD.
struct DoubleByteTable {
  std::uint32_t codePage;
  unsigned char firstTrail;
  unsigned char lastTrail;
  // For each byte that begins pairs, in order, the characters of the pairs
  // it makes with each second byte of the range.
  const char16_t* pairs;
  std::size_t pairCount;
  // Bytes 0x80 to 0xFF alone; kBeginsPairs for those that begin pairs.
  char16_t high[128];
};

namespace {

constexpr char32_t kReplacement = 0xFFFD;

constexpr char16_t kBeginsPairs = 0;
constexpr char16_t kRefusedPair = 0;
// A pair that iconv takes and then refuses (CP949's 0xA2 0xE8): through
// iconv, the byte after it was the one replaced and skipped, and at the end
// of the text nothing was. Kept so, so that texts read as they did.
constexpr char16_t kTakenAndRefusedPair = 0xFFFF;

// The single-byte code pages decoded here rather than through iconv: the
// character of each byte from 0x80 on, U+FFFD where the page has none.
// Below 0x80 each is ASCII.
struct CodePageTable {
  std::uint32_t codePage;
  char16_t high[128];
};

#include "message/codepages/code_page_tables.inc"

constexpr bool hasTable(std::uint32_t codePage) {
  for (const CodePageTable& table : kCodePageTables) {
    if (table.codePage == codePage) {
      return true;
    }
  }
  return false;
}
static_assert(hasTable(kDefaultCodePage),
              "the fallback code page needs no iconv, so it always works");

// Whether each double-byte table has a row of pairs for each byte that
// begins pairs, and no more: the decoder reads rows by that count.
constexpr bool pairRowsMatch() {
  for (const DoubleByteTable& table : kDoubleByteTables) {
    std::size_t rows = 0;
    for (char16_t c : table.high) {
      rows += c == kBeginsPairs ? 1 : 0;
    }
    const std::size_t width = table.lastTrail - table.firstTrail + 1u;
    if (table.firstTrail > table.lastTrail || rows > 255 ||
        rows * width != table.pairCount) {
      return false;
    }
  }
  return true;
}
static_assert(pairRowsMatch(), "a row of pairs for each byte beginning one");

const CodePageTable* tableFor(std::uint32_t codePage) {
  for (const CodePageTable& table : kCodePageTables) {
    if (table.codePage == codePage) {
      return &table;
    }
  }
  return nullptr;
}

const DoubleByteTable* doubleByteTableFor(std::uint32_t codePage) {
  for (const DoubleByteTable& table : kDoubleByteTables) {
    if (table.codePage == codePage) {
      return &table;
    }
  }
  return nullptr;
}

// Calls `put` with each character of `bytes` in the page of `table`, whose
// bytes that begin pairs have their rows in `pairRow`.
template <typename Put>
void forEachDoubleByteCharacter(const DoubleByteTable& table,
                                const unsigned char* pairRow,
                                std::string_view bytes, Put put) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  const std::size_t width = table.lastTrail - table.firstTrail + 1u;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      put(c);
      ++i;
      continue;
    }
    const char16_t alone = table.high[c - 0x80];
    if (alone != kBeginsPairs) {
      put(alone);
      ++i;
      continue;
    }
    char16_t pair = kRefusedPair;
    if (i + 1 < n) {
      // Below the range, the difference wraps round past the width.
      const std::size_t trail = std::size_t{p[i + 1]} - table.firstTrail;
      if (trail < width) {
        pair = table.pairs[pairRow[c - 0x80] * width + trail];
      }
    }
    if (pair == kTakenAndRefusedPair) {
      if (i + 2 < n) {
        put(kReplacement);
      }
      i += 3;
    } else if (pair != kRefusedPair) {
      put(pair);
      i += 2;
    } else {
      put(kReplacement);
      ++i;
    }
  }
}

std::size_t utf8Length(char32_t cp) {
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : 3;
}

// How many of the `units` UTF-16LE units from `p` on are below U+0080
// before the first that is not, read eight bytes at a time: most texts are
// ASCII throughout.
std::size_t asciiUnitPrefix(const unsigned char* p, std::size_t units) {
  // Even bytes below 0x80 and odd ones zero, in either byte order of a word.
  static constexpr unsigned char kHighBits[8] = {0x80, 0xFF, 0x80, 0xFF,
                                                 0x80, 0xFF, 0x80, 0xFF};
  std::uint64_t mask;
  std::memcpy(&mask, kHighBits, sizeof mask);
  std::size_t i = 0;
  for (; i + 4 <= units; i += 4) {
    std::uint64_t word;
    std::memcpy(&word, p + 2 * i, sizeof word);
    if ((word & mask) != 0) {
      break;
    }
  }
  while (i < units && p[2 * i + 1] == 0 && p[2 * i] < 0x80) {
    ++i;
  }
  return i;
}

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

// Whether the four UTF-16LE units at `p` are all below U+0080.
bool asciiUnits(const unsigned char* p) {
  return (p[1] | p[3] | p[5] | p[7]) == 0 &&
         ((p[0] | p[2] | p[4] | p[6]) & 0x80) == 0;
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

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    cp = kReplacement;
  }
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string utf16leToUtf8(std::string_view bytes) {
  // Measured first, then written through a pointer: bodies run to
  // megabytes, and a check of capacity per byte costs more than the
  // decoding. A unit takes 1 to 3 bytes; a pair, 4 for its two units, as
  // its two halves counted apart would give 6.
  const std::size_t units = bytes.size() / 2;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t ascii = asciiUnitPrefix(p, units);
  if (ascii == units && bytes.size() % 2 == 0) {
    // ASCII throughout, the common case: a unit is its low byte.
    std::string out(units, '\0');
    for (std::size_t i = 0; i < units; ++i) {
      out[i] = static_cast<char>(p[2 * i]);
    }
    return out;
  }
  std::size_t length = ascii + (bytes.size() % 2 != 0 ? 3 : 0);
  // Four ASCII units at a time: the common case of long texts.
  std::size_t i = ascii;
  for (; i + 4 <= units && asciiUnits(p + 2 * i); i += 4) {
    length += 4;
  }
  for (; i < units; ++i) {
    const unsigned high = p[2 * i + 1];
    if (high == 0) {
      length += p[2 * i] < 0x80 ? 1 : 2;
    } else if (high < 0x08) {
      length += 2;
    } else {
      length += 3;  // a surrogate half, paired or replaced, too
    }
  }
  std::string out(length, '\0');
  char* o = &out[0];
  auto put = [&o](char32_t cp) {
    if (cp < 0x80) {
      *o++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *o++ = static_cast<char>(0xC0 | (cp >> 6));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *o++ = static_cast<char>(0xE0 | (cp >> 12));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *o++ = static_cast<char>(0xF0 | (cp >> 18));
      *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *o++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  for (i = 0; i < ascii; ++i) {
    *o++ = static_cast<char>(p[2 * i]);
  }
  for (; i < units; ++i) {
    if (i + 4 <= units && asciiUnits(p + 2 * i)) {
      o[0] = static_cast<char>(p[2 * i]);
      o[1] = static_cast<char>(p[2 * i + 2]);
      o[2] = static_cast<char>(p[2 * i + 4]);
      o[3] = static_cast<char>(p[2 * i + 6]);
      o += 4;
      i += 3;
      continue;
    }
    const char32_t unit = SSFUNCTIONS::readU16(p + 2 * i);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (unit <= 0xDBFF && i + 1 < units) {
        const char32_t next = SSFUNCTIONS::readU16(p + 2 * i + 2);
        if (next >= 0xDC00 && next <= 0xDFFF) {
          put(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
          ++i;
          continue;
        }
      }
      // A surrogate that is not half of a pair.
      put(kReplacement);
      continue;
    }
    put(unit);
  }
  if (bytes.size() % 2 != 0) {
    put(kReplacement);
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string latin1ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    appendUtf8(out, c);
  }
  return out;
}

bool utf8ToLatin1(std::string_view text, std::string& out) {
  std::string result;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t length = utf8SequenceLength(p + i, text.size() - i);
    if (length == 1) {
      result.push_back(static_cast<char>(p[i]));
    } else if (length == 2 && p[i] <= 0xC3) {
      result.push_back(
          static_cast<char>(((p[i] & 0x1F) << 6) | (p[i + 1] & 0x3F)));
    } else {
      return false;
    }
    i += length;
  }
  out = std::move(result);
  return true;
}

std::size_t validUtf8Prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = utf8SequenceLength(p + end, text.size() - end);
    if (length == 0) {
      break;
    }
    end += length;
  }
  return end;
}

bool isValidUtf8(std::string_view text) {
  return validUtf8Prefix(text) == text.size();
}

void appendRepairedUtf8(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = i + validUtf8Prefix(text.substr(i));
    out.append(text.data() + i, end - i);
    if (end < text.size()) {
      appendUtf8(out, kReplacement);
      i = end + 1;
    } else {
      i = end;
    }
  }
}

std::string repairUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  appendRepairedUtf8(out, text);
  return out;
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

std::vector<std::uint32_t> tabledCodePages() {
  std::vector<std::uint32_t> pages;
  for (const CodePageTable& table : kCodePageTables) {
    pages.push_back(table.codePage);
  }
  for (const DoubleByteTable& table : kDoubleByteTables) {
    pages.push_back(table.codePage);
  }
  return pages;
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

bool CodePageDecoder::useTable(std::uint32_t codePage) {
  if (const DoubleByteTable* pages = doubleByteTableFor(codePage)) {
    unsigned char rows = 0;
    for (std::size_t i = 0; i < 128; ++i) {
      if (pages->high[i] == kBeginsPairs) {
        pairRow[i] = rows++;
      }
    }
    doubleByte = pages;
    tabled = true;
    active = codePage;
    return true;
  }
  const CodePageTable* table = tableFor(codePage);
  if (table == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < 128; ++i) {
    std::string utf8;
    appendUtf8(utf8, table->high[i]);  // two or three bytes, in the BMP
    highUtf8[4 * i] = static_cast<char>(utf8.size());
    utf8.copy(&highUtf8[4 * i + 1], utf8.size());
  }
  tabled = true;
  active = codePage;
  return true;
}

std::string CodePageDecoder::decodeByTable(std::string_view bytes) const {
  if (doubleByte != nullptr) {
    return decodeDoubleByte(bytes);
  }
  // Measured first, then written: bodies run to megabytes.
  std::size_t length = 0;
  for (unsigned char c : bytes) {
    length += c < 0x80 ? 1 : static_cast<std::size_t>(highUtf8[4 * (c - 0x80)]);
  }
  std::string out(length, '\0');
  char* o = &out[0];
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    const char* utf8 = &highUtf8[4 * (c - 0x80)];
    const auto n = static_cast<std::size_t>(utf8[0]);
    std::memcpy(o, utf8 + 1, n);
    o += n;
  }
  return out;
}

std::string CodePageDecoder::decodeDoubleByte(std::string_view bytes) const {
  // Measured first, then written, as above.
  std::size_t length = 0;
  forEachDoubleByteCharacter(
      *doubleByte, pairRow.data(), bytes,
      [&length](char32_t cp) { length += utf8Length(cp); });
  std::string out(length, '\0');
  char* o = &out[0];
  forEachDoubleByteCharacter(
      *doubleByte, pairRow.data(), bytes, [&o](char32_t cp) {
        if (cp < 0x80) {
          *o++ = static_cast<char>(cp);
        } else if (cp < 0x800) {
          *o++ = static_cast<char>(0xC0 | (cp >> 6));
          *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          *o++ = static_cast<char>(0xE0 | (cp >> 12));
          *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          *o++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
      });
  return out;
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
