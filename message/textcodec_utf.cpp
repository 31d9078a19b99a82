// UTF-16LE, UTF-8 and Latin-1 texts: decoded by hand, checked and repaired.

#include <cstring>
#include <string>
#include <string_view>

#include "container/ssfunctions.h"
#include "message/textcodec.h"

namespace kivmsg {
namespace {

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

// Whether the four UTF-16LE units at `p` are all below U+0080.
bool asciiUnits(const unsigned char* p) {
  return (p[1] | p[3] | p[5] | p[7]) == 0 &&
         ((p[0] | p[2] | p[4] | p[6]) & 0x80) == 0;
}

}  // namespace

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

}  // namespace kivmsg
