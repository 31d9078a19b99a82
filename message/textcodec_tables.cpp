// The tabled code pages: the tables, and decoding the single-byte ones.

#include "message/textcodec_tables.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "message/textcodec.h"

namespace kivmsg {
namespace {

#include "message/codepages/code_page_tables.inc"

// Searches the single-byte tables at compile time, so the build stops if the page that settle()
// falls back to has no table here.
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
    // Both ends of the range count: 0x40 to 0xFE is 0xBF, or 191, second bytes. A reversed range
    // is refused first in the test below, and at most 255 rows lets pairRow number each in one
    // byte.
    const std::size_t width = table.lastTrail - table.firstTrail + 1u;
    if (table.firstTrail > table.lastTrail || rows > 255 ||
        rows * width != table.pairCount) {
      return false;
    }
  }
  return true;
}
static_assert(pairRowsMatch(), "a row of pairs for each byte beginning one");

}  // namespace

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

// Fills the decoder's lookup state for one page and makes it the active one. False leaves the
// decoder as it was, which is how the constructor knows that settle() must open iconv later.
bool CodePageDecoder::useTable(std::uint32_t codePage) {
  if (const DoubleByteTable* pages = doubleByteTableFor(codePage)) {
    unsigned char rows = 0;
    for (std::size_t i = 0; i < 128; ++i) {
      // Rows are numbered in byte order, as the pairs are stored: the third byte that begins pairs
      // gets row 2. The other bytes keep 0, which is never read, since decodeDoubleByte() checks
      // `high` first.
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
    // A slot of four bytes holds the length and then the UTF-8: U+20AC is stored as 3, 0xE2, 0x82,
    // 0xAC.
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
  // Valid for an empty text too: it points at the terminator and the loop writes nothing.
  char* o = &out[0];
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    const char* utf8 = &highUtf8[4 * (c - 0x80)];
    const auto n = static_cast<std::size_t>(utf8[0]);
    // Copies exactly the count measured above, so `o` ends at the end of `out`.
    std::memcpy(o, utf8 + 1, n);
    o += n;
  }
  return out;
}

}  // namespace kivmsg
