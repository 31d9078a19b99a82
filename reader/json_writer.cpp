#include "reader/json_writer.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/cpu.h"
#include "message/textcodec.h"

namespace kivreader {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Printable ASCII that JSON takes as it is: not a control character, a
// quote, a backslash or a byte of a multi-byte sequence.
bool plain(unsigned char c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
}

using Bytes16 = signed char __attribute__((vector_size(16)));

// Where in these sixteen bytes the first one that is not plain lies, or 16.
// The vectors are the compiler's own, which become SIMD registers where the
// machine has them; taken as signed, one compare below 0x20 finds the
// control characters and the bytes from 0x80 at once.
unsigned firstToLook(const Bytes16& v) {
  const auto flags = (v < 0x20) | (v == '"') | (v == '\\');
  std::uint64_t halves[2];
  std::memcpy(halves, &flags, sizeof halves);
  if (halves[0] != 0) {
    return static_cast<unsigned>(__builtin_ctzll(halves[0])) / 8;
  }
  if (halves[1] != 0) {
    return 8 + static_cast<unsigned>(__builtin_ctzll(halves[1])) / 8;
  }
  return 16;
}

// The escape of each byte below 0x80 that JSON does not take as it is:
// two characters, or 'u' for the six of \u00XX.
struct EscapeTable {
  char second[0x80] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 0x20; ++c) {
      second[c] = 'u';
    }
    second[int('"')] = '"';
    second[int('\\')] = '\\';
    second[int('\b')] = 'b';
    second[int('\f')] = 'f';
    second[int('\n')] = 'n';
    second[int('\r')] = 'r';
    second[int('\t')] = 't';
  }
};
constexpr EscapeTable kEscapes;

#ifdef KIVCOMMON_X86_BLOCKS
// Where each of the (up to sixteen) bytes that eight bytes become comes
// from, for each set of them that is escaped, and which are the backslashes
// put in front.
struct ExpandTable {
  unsigned char from[256][16] = {};
  unsigned char slash[256][16] = {};
  unsigned char width[256] = {};
  constexpr ExpandTable() {
    for (int mask = 0; mask < 256; ++mask) {
      int o = 0;
      for (int k = 0; k < 8; ++k) {
        if ((mask & (1 << k)) != 0) {
          from[mask][o] = static_cast<unsigned char>(k);
          slash[mask][o] = 0xFF;
          ++o;
        }
        from[mask][o] = static_cast<unsigned char>(k);
        ++o;
      }
      width[mask] = static_cast<unsigned char>(o);
    }
  }
};
constexpr ExpandTable kExpand;

// Texts made from HTML have an escape every fifteen bytes or so, at places
// no branch can foresee: sixteen bytes at a time are written escaped at
// once, with a shuffle for each eight. Stops at the first block that holds
// a byte from 0x80 or a control character that needs \u00XX, or once the
// room left is less than the rest could need.
__attribute__((target("ssse3"))) std::size_t escapeBlocks(
    const unsigned char* p, std::size_t n, std::size_t& i, char* base,
    std::size_t at, std::size_t size, std::size_t slack) {
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; n - i >= 16 && size - at >= (n - i) + 16 + slack; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i isN = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
    const __m128i isR = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
    const __m128i isT = _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'));
    const __m128i isB = _mm_cmpeq_epi8(v, _mm_set1_epi8('\b'));
    const __m128i isF = _mm_cmpeq_epi8(v, _mm_set1_epi8('\f'));
    const __m128i named = _mm_or_si128(
        _mm_or_si128(isN, isR), _mm_or_si128(isT, _mm_or_si128(isB, isF)));
    // Signed, bytes from 0x80 are below 0x20 too.
    const __m128i low = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    if (_mm_movemask_epi8(_mm_andnot_si128(named, low)) != 0) {
      break;
    }
    const __m128i escaped =
        _mm_or_si128(named, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                         _mm_cmpeq_epi8(v, backslash)));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(escaped));
    // What follows each backslash: the letter of a named control, else
    // the byte itself.
    __m128i letters = v;
    letters =
        _mm_xor_si128(letters, _mm_and_si128(isN, _mm_set1_epi8('\n' ^ 'n')));
    letters =
        _mm_xor_si128(letters, _mm_and_si128(isR, _mm_set1_epi8('\r' ^ 'r')));
    letters =
        _mm_xor_si128(letters, _mm_and_si128(isT, _mm_set1_epi8('\t' ^ 't')));
    letters =
        _mm_xor_si128(letters, _mm_and_si128(isB, _mm_set1_epi8('\b' ^ 'b')));
    letters =
        _mm_xor_si128(letters, _mm_and_si128(isF, _mm_set1_epi8('\f' ^ 'f')));
    for (const unsigned half : {mask & 0xFFu, mask >> 8}) {
      const __m128i from =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(kExpand.from[half]));
      const __m128i slash = _mm_loadu_si128(
          reinterpret_cast<const __m128i*>(kExpand.slash[half]));
      const __m128i out = _mm_shuffle_epi8(letters, from);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(base + at),
                       _mm_or_si128(_mm_andnot_si128(slash, out),
                                    _mm_and_si128(slash, backslash)));
      at += kExpand.width[half];
      letters = _mm_srli_si128(letters, 8);
    }
  }
  return at;
}
#endif

}  // namespace

void appendJsonString(std::string& out, std::string_view utf8) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  // Written in place. Sixteen bytes at a time are copied before they are
  // looked at, and the copy is kept up to the first that must be written
  // otherwise: the room kept is the rest of the input as it is, the
  // longest escape, the closing quote and one such copy past them. Each
  // append of its own, or a copy of each run up to an escape, cost more
  // than the copying did.
  // Blocks written escaped at once need up to sixteen bytes more: an
  // eighth more at the start spares most texts a second step.
  constexpr std::size_t kLongest = 6;
  constexpr std::size_t kSlack = kLongest + 1 + 16;
  std::size_t at = out.size();
  out.resize(at + 1 + n + n / 8 + 16 + kSlack);
  char* base = &out[0];
  base[at++] = '"';
  std::size_t i = 0;
#ifdef KIVCOMMON_X86_BLOCKS
  std::size_t carefulUntil = 0;  // the block with bytes the loop below takes
#endif
  while (i < n) {
#ifdef KIVCOMMON_X86_BLOCKS
    if (i >= carefulUntil && kivcommon::hasSsse3() && n - i >= 16) {
      if (out.size() - at < (n - i) + 16 + kSlack) {
        out.resize(at + 2 * (n - i) + 16 + kSlack);
        base = &out[0];
      }
      at = escapeBlocks(p, n, i, base, at, out.size(), kSlack);
      carefulUntil = i + 16;
    }
#endif
    if (i + 16 <= n) {
      Bytes16 v;
      std::memcpy(&v, p + i, sizeof v);
      std::memcpy(base + at, &v, sizeof v);
      const unsigned k = firstToLook(v);
      at += k;
      i += k;
      if (k == 16) {
        continue;
      }
    } else {
      while (i < n && plain(p[i])) {
        base[at++] = static_cast<char>(p[i++]);
      }
      if (i == n) {
        break;
      }
    }
    const unsigned char c = p[i];
    if (out.size() - at < (n - i) + kSlack) {
      out.resize(at + (n - i) + kSlack + 64);
      base = &out[0];
    }
    char* to = base + at;
    if (c >= 0x80) {
      const std::size_t length = kivmsg::utf8SequenceLength(p + i, n - i);
      if (length != 0) {
        std::memcpy(to, p + i, length);
        at += length;
        i += length;
      } else {
        std::memcpy(to, kReplacement, 3);
        at += 3;
        ++i;
      }
      continue;
    }
    ++i;
    to[0] = '\\';
    to[1] = kEscapes.second[c];
    if (to[1] != 'u') {
      at += 2;
      continue;
    }
    std::memcpy(to + 2, "00", 2);
    to[4] = kHex[c >> 4];
    to[5] = kHex[c & 0xF];
    at += 6;
  }
  base[at++] = '"';
  out.resize(at);
}

void appendJsonFileName(std::string& out, std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::string piece;
  out += '"';
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The longest run of valid UTF-8 from here, escaped as any text is.
    const std::size_t end = i + kivmsg::validUtf8Prefix(bytes.substr(i));
    if (end > i) {
      piece.clear();
      appendJsonString(piece, bytes.substr(i, end - i));
      out.append(piece, 1, piece.size() - 2);  // without its quotes
      i = end;
      continue;
    }
    out += "\\udc";
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 0xF];
    ++i;
  }
  out += '"';
}

void appendFileNameText(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t end = i + kivmsg::validUtf8Prefix(bytes.substr(i));
    out.append(bytes.data() + i, end - i);
    if (end < bytes.size()) {
      // U+DC00 + the byte, as UTF-8 would write that code point.
      const unsigned surrogate = 0xDC00u + p[end];
      out += static_cast<char>(0xE0 | (surrogate >> 12));
      out += static_cast<char>(0x80 | ((surrogate >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (surrogate & 0x3F));
      ++end;
    }
    i = end;
  }
}

std::string shortestNumber(double value) {
  char text[32];
  for (int precision = 1; precision <= 17; ++precision) {
    std::snprintf(text, sizeof text, "%.*g", precision, value);
    if (std::strtod(text, nullptr) == value) {
      break;
    }
  }
  return text;
}

void JsonWriter::separate() {
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (!filled.empty()) {
    if (filled.back()) {
      out += ',';
    }
    filled.back() = true;
  }
}

void JsonWriter::beginObject() {
  separate();
  out += '{';
  filled.push_back(false);
}

void JsonWriter::endObject() {
  out += '}';
  filled.pop_back();
}

void JsonWriter::beginArray() {
  separate();
  out += '[';
  filled.push_back(false);
}

void JsonWriter::endArray() {
  out += ']';
  filled.pop_back();
}

void JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(out, name);
  out += ':';
  afterKey = true;
}

void JsonWriter::string(std::string_view utf8) {
  separate();
  appendJsonString(out, utf8);
}

void JsonWriter::fileName(std::string_view bytes) {
  separate();
  appendJsonFileName(out, bytes);
}

void JsonWriter::number(std::int64_t value) {
  separate();
  out += std::to_string(value);
}

void JsonWriter::number(double value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  separate();
  out += shortestNumber(value);
}

void JsonWriter::boolean(bool value) {
  separate();
  out += value ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out += "null";
}

void JsonWriter::raw(std::string_view json) {
  separate();
  out.append(json.data(), json.size());
}

}  // namespace kivreader
