#include "message/code_page_rules.h"

#include <string>

#include "message/ascii.h"

namespace kivmsg {
namespace {

// The digits that make up all of `text`, or -1.
long numberOf(std::string_view text) {
  if (text.empty() || text.size() > 5) {
    return -1;
  }
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return -1;
    }
    n = n * 10 + (c - '0');
  }
  return n;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The ANSI page of a language where it has one page whatever the country.
std::uint32_t pageOfLanguage(std::uint32_t primary) {
  switch (primary) {
    case 0x01:  // Arabic
    case 0x20:  // Urdu
    case 0x29:  // Persian
    case 0x80:  // Uyghur
    case 0x8C:  // Dari
      return 1256;
    case 0x02:  // Bulgarian
    case 0x19:  // Russian
    case 0x22:  // Ukrainian
    case 0x23:  // Belarusian
    case 0x28:  // Tajik
    case 0x2F:  // Macedonian
    case 0x3F:  // Kazakh
    case 0x40:  // Kyrgyz
    case 0x44:  // Tatar
    case 0x6D:  // Bashkir
    case 0x85:  // Yakut
      return 1251;
    case 0x05:  // Czech
    case 0x0E:  // Hungarian
    case 0x15:  // Polish
    case 0x18:  // Romanian
    case 0x1B:  // Slovak
    case 0x1C:  // Albanian
    case 0x24:  // Slovenian
    case 0x42:  // Turkmen
      return 1250;
    case 0x08:  // Greek
      return 1253;
    case 0x0D:  // Hebrew
    case 0x3D:  // Yiddish
      return 1255;
    case 0x11:  // Japanese
      return 932;
    case 0x12:  // Korean
      return 949;
    case 0x1E:  // Thai
      return 874;
    case 0x1F:  // Turkish
      return 1254;
    case 0x25:  // Estonian
    case 0x26:  // Latvian
    case 0x27:  // Lithuanian
      return 1257;
    case 0x2A:  // Vietnamese
      return 1258;
    case 0x03:  // Catalan
    case 0x06:  // Danish
    case 0x07:  // German
    case 0x09:  // English
    case 0x0A:  // Spanish
    case 0x0B:  // Finnish
    case 0x0C:  // French
    case 0x0F:  // Icelandic
    case 0x10:  // Italian
    case 0x13:  // Dutch
    case 0x14:  // Norwegian
    case 0x16:  // Portuguese
    case 0x17:  // Romansh
    case 0x1D:  // Swedish
    case 0x21:  // Indonesian
    case 0x2D:  // Basque
    case 0x2E:  // Sorbian
    case 0x30:  // Sesotho
    case 0x31:  // Tsonga
    case 0x32:  // Setswana
    case 0x33:  // Venda
    case 0x34:  // isiXhosa
    case 0x35:  // isiZulu
    case 0x36:  // Afrikaans
    case 0x38:  // Faroese
    case 0x3B:  // Sami
    case 0x3C:  // Irish
    case 0x3E:  // Malay
    case 0x41:  // Kiswahili
    case 0x52:  // Welsh
    case 0x56:  // Galician
    case 0x62:  // Frisian
    case 0x64:  // Filipino
    case 0x67:  // Fulah
    case 0x68:  // Hausa
    case 0x6A:  // Yoruba
    case 0x6B:  // Quechua
    case 0x6C:  // Sesotho sa Leboa
    case 0x6E:  // Luxembourgish
    case 0x6F:  // Greenlandic
    case 0x70:  // Igbo
    case 0x74:  // Guarani
    case 0x75:  // Hawaiian
    case 0x7A:  // Mapudungun
    case 0x7C:  // Mohawk
    case 0x7E:  // Breton
    case 0x7F:  // the invariant locale
    case 0x82:  // Occitan
    case 0x83:  // Corsican
    case 0x84:  // Alsatian
    case 0x86:  // K'iche'
    case 0x87:  // Kinyarwanda
    case 0x88:  // Wolof
    case 0x91:  // Scottish Gaelic
      return 1252;
    default:
      // Unicode-only languages (the scripts of India, Armenian, Georgian,
      // Khmer, Lao, Tibetan, Amharic, ...) and numbers no language has.
      return 0;
  }
}

}  // namespace

std::uint32_t ansiCodePageOfLocale(std::uint32_t lcid) {
  const std::uint32_t language = lcid & 0xFFFF;
  const std::uint32_t primary = language & 0x3FF;
  switch (primary) {
    case 0x04:  // Chinese: Taiwan, Hong Kong, Macao and zh-Hant traditional
      return language == 0x0404 || language == 0x0C04 || language == 0x1404 ||
                     language == 0x7C04
                 ? 950
                 : 936;
    case 0x1A:  // Croatian, Serbian and Bosnian, in Latin or Cyrillic script
      return language == 0x0C1A || language == 0x1C1A || language == 0x201A ||
                     language == 0x281A || language == 0x301A ||
                     language == 0x641A || language == 0x6C1A
                 ? 1251
                 : 1250;
    case 0x2C:  // Azerbaijani
      return language == 0x082C || language == 0x742C ? 1251 : 1254;
    case 0x43:  // Uzbek
      return language == 0x0843 || language == 0x7843 ? 1251 : 1254;
    case 0x50:  // Mongolian: Cyrillic, or the traditional script
      return language == 0x0450 || language == 0x7850 ? 1251 : 0;
    case 0x5D:  // Inuktitut: Latin, or syllabics
    case 0x5F:  // Tamazight: Latin, or Tifinagh
      return (language >> 10) == 2 || (language >> 10) == 0x1F ? 1252 : 0;
    default:
      return pageOfLanguage(primary);
  }
}

std::uint32_t codePageOfCharset(std::string_view name) {
  // Compared without case, dashes, underscores and spaces, which writers
  // spell every way ("ISO-8859-1", "iso_8859-1", "Shift_JIS").
  std::string key;
  for (char c : name) {
    if (c != '-' && c != '_' && c != ' ' && key.size() < 32) {
      key.push_back(asciiLower(c));
    }
  }
  struct Name {
    const char* key;
    std::uint32_t codePage;
  };
  static const Name names[] = {
      {"usascii", 20127},   {"ascii", 20127},     {"ansix3.41968", 20127},
      {"utf8", 65001},      {"utf7", 65000},      {"latin1", 28591},
      {"latin2", 28592},    {"latin9", 28605},    {"shiftjis", 932},
      {"sjis", 932},        {"xsjis", 932},       {"mskanji", 932},
      {"windows31j", 932},  {"iso2022jp", 50220}, {"csiso2022jp", 50221},
      {"eucjp", 51932},     {"xeucjp", 51932},    {"gb2312", 936},
      {"gbk", 936},         {"xgbk", 936},        {"euccn", 936},
      {"cngb", 936},        {"gb18030", 54936},   {"hzgb2312", 52936},
      {"big5", 950},        {"big5hkscs", 950},   {"xxbig5", 950},
      {"cnbig5", 950},      {"euckr", 949},       {"ksc56011987", 949},
      {"ksc5601", 949},     {"korean", 949},      {"iso2022kr", 50225},
      {"koi8r", 20866},     {"koi8u", 21866},     {"tis620", 874},
      {"macintosh", 10000}, {"xmacroman", 10000}, {"iso2022cn", 50227},
  };
  for (const Name& n : names) {
    if (key == n.key) {
      return n.codePage;
    }
  }
  std::string_view k = key;
  for (std::string_view prefix : {"windows", "xcp", "cp", "ibm", "ms"}) {
    if (startsWith(k, prefix)) {
      const long n = numberOf(k.substr(prefix.size()));
      return n > 0 && isEightBitCodePage(std::uint32_t(n)) ? std::uint32_t(n)
                                                           : 0;
    }
  }
  for (std::string_view prefix : {"iso8859", "iso"}) {
    if (startsWith(k, prefix)) {
      const long n = numberOf(k.substr(prefix.size()));
      if (n == 11) {
        return 874;
      }
      return n >= 1 && n <= 16 && n != 12 ? 28590 + std::uint32_t(n) : 0;
    }
  }
  return 0;
}

// The value of a `charset` parameter in a field's value; empty where none.
std::string_view charsetParameter(std::string_view value) {
  for (std::size_t i = 0; i + 7 <= value.size(); ++i) {
    if (!equalsIgnoringAsciiCase(value.substr(i, 7), "charset") ||
        (i > 0 && value[i - 1] != ';' && !isSpace(value[i - 1]))) {
      continue;
    }
    std::size_t p = i + 7;
    while (p < value.size() && isSpace(value[p])) {
      ++p;
    }
    if (p >= value.size() || value[p] != '=') {
      continue;
    }
    ++p;
    while (p < value.size() && isSpace(value[p])) {
      ++p;
    }
    if (p < value.size() && value[p] == '"') {
      ++p;
    }
    std::size_t q = p;
    while (q < value.size() && value[q] != '"' && value[q] != ';' &&
           !isSpace(value[q])) {
      ++q;
    }
    return value.substr(p, q - p);
  }
  return {};
}

std::string_view contentTypeCharset(std::string_view headers) {
  static constexpr std::string_view kField = "content-type:";
  std::size_t at = 0;
  while (at < headers.size() && (headers[at] == '\r' || headers[at] == '\n')) {
    ++at;
  }
  // One line at a time; a line that starts with a space or tab continues
  // the field before it.
  std::size_t fieldAt = std::string_view::npos;
  while (at < headers.size()) {
    std::size_t end = headers.find('\n', at);
    if (end == std::string_view::npos) {
      end = headers.size();
    }
    std::string_view line = headers.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    const bool continues = !line.empty() && (line[0] == ' ' || line[0] == '\t');
    if (fieldAt != std::string_view::npos && !continues) {
      return charsetParameter(headers.substr(fieldAt, at - fieldAt));
    }
    if (line.empty()) {
      return {};  // the end of the first block
    }
    if (startsWithIgnoringAsciiCase(line, kField)) {
      fieldAt = at + kField.size();
    }
    at = end + 1;
  }
  return fieldAt != std::string_view::npos
             ? charsetParameter(headers.substr(fieldAt))
             : std::string_view();
}

std::uint32_t labelledCodePage(std::uint32_t codePage) {
  switch (codePage) {
    case 20127:
    case 28591:
      return 1252;
    case 28599:
      return 1254;
    case 28601:
      return 874;
    default:
      return codePage;
  }
}

std::uint32_t textBodyCodePage(std::uint32_t internetCodePage,
                               std::uint32_t stringsCodePage) {
  switch (internetCodePage) {
    case 0:
    case 20127:
    case 65000:
    case 65001:
      return stringsCodePage;
    case 50220:
    case 50221:
    case 50222:
      return 932;
    case 50225:
      return 949;
    case 50227:
    case 52936:
      return 936;
    default:
      return isEightBitCodePage(internetCodePage)
                 ? labelledCodePage(internetCodePage)
                 : stringsCodePage;
  }
}

bool isEightBitCodePage(std::uint32_t codePage) {
  return codePage > 0 && codePage <= 65001 && codePage != 1200 &&
         codePage != 1201 && codePage != 12000 && codePage != 12001;
}

}  // namespace kivmsg
