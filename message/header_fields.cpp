// Fields, address lists and dates of transport headers, by the grammar of
// RFC 5322 and its obsolete forms, leniently: writers fold, quote and
// encode as they please, and what a reader can still recognise counts.

#include "message/header_fields.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include "message/ascii.h"
#include "message/limits.h"
#include "message/textcodec.h"

namespace kivmsg {
namespace {

bool isWsp(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
    s.remove_prefix(1);
  }
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
    s.remove_suffix(1);
  }
  return s;
}

// Runs of white space as one space, none at either end.
std::string collapsed(std::string_view s) {
  std::string out;
  bool space = false;
  for (const char c : trimmed(s)) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      space = true;
      continue;
    }
    if (space) {
      out += ' ';
      space = false;
    }
    out += c;
  }
  return out;
}

// ----------------------------------------------------------- encoded words

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  return c == '+' ? 62 : c == '/' ? 63 : -1;
}

bool decodeBase64(std::string_view text, std::string& out) {
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    if (c == '=') {
      break;
    }
    const int v = base64Value(c);
    if (v < 0) {
      return false;
    }
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return true;
}

bool decodeQ(std::string_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=') {
      if (i + 2 >= text.size()) {
        return false;
      }
      const int high = hexDigitValue(text[i + 1]);
      const int low = hexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return false;
      }
      out += static_cast<char>(high << 4 | low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return true;
}

// The code page of a MIME charset name, 0 for one not known here; UTF-8
// and ASCII are checked as they are.
std::uint32_t codePageOfCharset(std::string name) {
  for (char& c : name) {
    c = asciiLower(c);
  }
  if (name.rfind("iso-8859-", 0) == 0 && name.size() <= 11) {
    const int n = std::atoi(name.c_str() + 9);
    return n >= 1 && n <= 16 ? std::uint32_t(28590 + n) : 0;
  }
  if (name.rfind("windows-125", 0) == 0 && name.size() == 12 &&
      std::isdigit(static_cast<unsigned char>(name[11]))) {
    return std::uint32_t(1250 + (name[11] - '0'));
  }
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"utf-8", 65001},        {"utf8", 65001},   {"us-ascii", 65001},
      {"koi8-r", 20866},       {"koi8-u", 21866}, {"shift_jis", 932},
      {"shift-jis", 932},      {"x-sjis", 932},   {"iso-2022-jp", 50220},
      {"euc-jp", 51932},       {"gb2312", 936},   {"gbk", 936},
      {"gb18030", 54936},      {"big5", 950},     {"euc-kr", 51949},
      {"ks_c_5601-1987", 949},
  };
  for (const auto& [charset, page] : kNames) {
    if (name == charset) {
      return page;
    }
  }
  return 0;
}

// One encoded word at the start of `text`: its decoded UTF-8 and length,
// or false. Its charset, and its text, end at the first "?" or white space
// (neither may hold one), so that a text of many starts and no end is
// still read in linear time.
bool encodedWord(std::string_view text, std::string& utf8,
                 std::size_t& length) {
  constexpr std::string_view kStops = "? \t\r\n";
  if (text.substr(0, 2) != "=?") {
    return false;
  }
  const std::size_t q1 = text.find_first_of(kStops, 2);
  if (q1 == std::string_view::npos || text[q1] != '?' ||
      q1 + 2 >= text.size() || text[q1 + 2] != '?') {
    return false;
  }
  const std::size_t end = text.find_first_of(kStops, q1 + 3);
  if (end == std::string_view::npos || text[end] != '?' ||
      end + 1 >= text.size() || text[end + 1] != '=') {
    return false;
  }
  std::string_view charset = text.substr(2, q1 - 2);
  charset = charset.substr(0, charset.find('*'));  // RFC 2231's language
  const char encoding = asciiLower(text[q1 + 1]);
  const std::string_view payload = text.substr(q1 + 3, end - q1 - 3);
  const std::uint32_t page = codePageOfCharset(std::string(charset));
  std::string bytes;
  const bool decoded = encoding == 'b'   ? decodeBase64(payload, bytes)
                       : encoding == 'q' ? decodeQ(payload, bytes)
                                         : false;
  if (page == 0 || !decoded) {
    return false;
  }
  utf8 = page == 65001 ? repairUtf8(bytes) : decodeCodePage(page, bytes);
  length = end + 2;
  return true;
}

// ---------------------------------------------------------- address lists

// The pieces a list is made of, as far as finding mailboxes needs.
struct Token {
  enum Kind { Word, Quoted, Comment, Special } kind;
  std::string text;  // a Special's character; the others' content
};

// Reads one token at `at` (past white space); false at the end. Quoted
// strings and comments run to their close or the end of the text;
// comments nest, counted rather than recursed into.
bool nextToken(std::string_view s, std::size_t& at, Token& token) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) {
    ++at;
  }
  if (at >= s.size()) {
    return false;
  }
  const char c = s[at];
  token.text.clear();
  if (c == '"' || c == '(') {
    token.kind = c == '"' ? Token::Quoted : Token::Comment;
    std::size_t depth = 1;
    for (++at; at < s.size(); ++at) {
      const char d = s[at];
      if (d == '\\' && at + 1 < s.size()) {
        token.text += s[++at];
        continue;
      }
      if (c == '"' && d == '"') {
        ++at;
        break;
      }
      if (c == '(' && d == '(') {
        ++depth;
      } else if (c == '(' && d == ')' && --depth == 0) {
        ++at;
        break;
      }
      token.text += d;
    }
    return true;
  }
  // A stray ")" is a special of its own, so that every token takes at
  // least one character.
  if (std::string_view("<>,;:@[])").find(c) != std::string_view::npos) {
    token.kind = Token::Special;
    token.text = c;
    ++at;
    return true;
  }
  token.kind = Token::Word;
  while (at < s.size() && !std::isspace(static_cast<unsigned char>(s[at])) &&
         std::string_view("<>,;:@[]\"()").find(s[at]) ==
             std::string_view::npos) {
    token.text += s[at++];
  }
  return true;
}

// What is gathered of one mailbox until the comma or semicolon that ends
// it.
struct Pending {
  std::string phrase;   // the words before "<", each once spaced
  std::string angle;    // what stands in angle brackets
  std::string bare;     // the words and specials with no space, for a@x
  std::string comment;  // the last comment, the name of "a@x (Ann)"
  bool inAngle = false;
  bool hadAngle = false;
  bool hadAt = false;

  void addToPhrase(const std::string& word) {
    phrase += (phrase.empty() ? "" : " ") + word;
  }
};

void finish(Pending& p, std::vector<Mailbox>& out) {
  Mailbox m;
  if (p.hadAngle) {
    std::string_view address = trimmed(p.angle);
    // An obsolete route ("<@relay:a@x>") is no part of the address.
    const std::size_t colon = address.rfind(':');
    if (colon != std::string_view::npos) {
      address.remove_prefix(colon + 1);
    }
    m.address = std::string(address);
    m.name = collapsed(decodeEncodedWords(p.phrase));
  } else if (p.hadAt) {
    m.address = p.bare;
    m.name = collapsed(decodeEncodedWords(p.comment));
  } else {
    m.name = collapsed(decodeEncodedWords(p.phrase));
  }
  if ((!m.name.empty() || !m.address.empty()) &&
      out.size() < kMaxHeaderMailboxes) {
    out.push_back(std::move(m));
  }
  p = Pending();
}

}  // namespace

std::vector<std::string> headerFieldValues(std::string_view headers,
                                           std::string_view name) {
  std::vector<std::string> values;
  std::string* current = nullptr;  // the value a folded line goes on
  std::size_t at = 0;
  while (at < headers.size()) {
    std::size_t end = headers.find('\n', at);
    if (end == std::string_view::npos) {
      end = headers.size();
    }
    std::string_view line = headers.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      break;  // the blank line that ends the headers
    }
    if (isWsp(line.front())) {
      if (current != nullptr) {
        current->append(line);
      }
      continue;
    }
    current = nullptr;
    const std::size_t colon = line.find(':');
    // A field's name is printable ASCII up to the colon; writers leave
    // white space before the colon now and then.
    const std::string_view fieldName = colon == std::string_view::npos
                                           ? std::string_view()
                                           : trimmed(line.substr(0, colon));
    if (!fieldName.empty() && equalsIgnoringAsciiCase(fieldName, name)) {
      values.emplace_back(line.substr(colon + 1));
      current = &values.back();
    }
  }
  for (std::string& value : values) {
    value = std::string(trimmed(value));
  }
  return values;
}

std::vector<Mailbox> parseAddressList(std::string_view value) {
  std::vector<Mailbox> out;
  Pending p;
  std::size_t at = 0;
  Token t;
  while (out.size() < kMaxHeaderMailboxes && nextToken(value, at, t)) {
    if (t.kind == Token::Comment) {
      if (!p.inAngle) {
        p.comment = t.text;
      }
      continue;
    }
    if (t.kind == Token::Special && !p.inAngle &&
        (t.text == "," || t.text == ";")) {
      finish(p, out);
      continue;
    }
    if (t.kind == Token::Special && t.text == "<" && !p.inAngle) {
      p.inAngle = p.hadAngle = true;
      p.angle.clear();
      continue;
    }
    if (p.inAngle) {
      if (t.kind == Token::Special && t.text == ">") {
        p.inAngle = false;
      } else {
        p.angle += t.kind == Token::Quoted ? "\"" + t.text + "\"" : t.text;
      }
      continue;
    }
    if (t.kind == Token::Special && t.text == ":" && !p.hadAngle) {
      // A group's name: its members follow.
      p = Pending();
      continue;
    }
    if (t.kind == Token::Special && t.text == "@") {
      p.hadAt = true;
    }
    if (t.kind != Token::Special) {
      p.addToPhrase(t.text);
    }
    p.bare += t.kind == Token::Quoted ? "\"" + t.text + "\"" : t.text;
  }
  finish(p, out);
  return out;
}

std::string decodeEncodedWords(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  // White space after an encoded word, held back until it is known
  // whether another encoded word follows it.
  std::string pendingSpace;
  bool afterWord = false;
  while (at < text.size()) {
    std::string decoded;
    std::size_t length = 0;
    if (text[at] == '=' && encodedWord(text.substr(at), decoded, length)) {
      out += decoded;
      at += length;
      pendingSpace.clear();
      afterWord = true;
      continue;
    }
    if (afterWord && isWsp(text[at])) {
      pendingSpace += text[at++];
      continue;
    }
    out += pendingSpace;
    pendingSpace.clear();
    afterWord = false;
    out += text[at++];
  }
  out += pendingSpace;
  return out;
}

bool isAddrSpec(std::string_view text) {
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos || at == 0) {
    return false;
  }
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  auto atext = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    // Letters, digits and the symbols of RFC 5322 atext but "/", which
    // only X.500 paths use here; bytes past ASCII for RFC 6531's UTF-8.
    return std::isalnum(u) || u >= 0x80 ||
           std::string_view("!#$%&'*+-=?^_`{|}~").find(c) !=
               std::string_view::npos;
  };
  if (local.size() >= 2 && local.front() == '"' && local.back() == '"') {
    for (const char c : local.substr(1, local.size() - 2)) {
      if (c == '"' || static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
    }
  } else {
    if (local.front() == '.' || local.back() == '.' ||
        local.find("..") != std::string_view::npos) {
      return false;
    }
    for (const char c : local) {
      if (c != '.' && !atext(c)) {
        return false;
      }
    }
  }
  // Two labels at least: a name without a dot is no Internet domain.
  std::size_t labels = 0;
  std::size_t start = 0;
  while (start <= domain.size()) {
    std::size_t dot = domain.find('.', start);
    if (dot == std::string_view::npos) {
      dot = domain.size();
    }
    const std::string_view label = domain.substr(start, dot - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') {
      return false;
    }
    for (const char c : label) {
      const auto u = static_cast<unsigned char>(c);
      if (!std::isalnum(u) && c != '-' && u < 0x80) {
        return false;
      }
    }
    ++labels;
    start = dot + 1;
  }
  return labels >= 2;
}

std::optional<Time> parseHeaderDate(std::string_view value) {
  // The words alone: comments, commas and colons are specials to the
  // tokenizer, so "Thu, 2 Jun 2011 07:45:10 +0200 (CEST)" is read as Thu 2
  // Jun 2011 07 45 10 +0200.
  std::vector<std::string> words;
  {
    std::size_t at = 0;
    Token t;
    while (words.size() < 16 && nextToken(value, at, t)) {
      if (t.kind == Token::Word) {
        words.push_back(t.text);
      }
    }
  }
  std::size_t i = 0;
  static const char* const kDays[] = {"mon", "tue", "wed", "thu",
                                      "fri", "sat", "sun"};
  if (i < words.size() && words[i].size() >= 3) {
    std::string w = words[i].substr(0, 3);
    for (char& c : w) {
      c = asciiLower(c);
    }
    if (std::find_if(std::begin(kDays), std::end(kDays), [&](const char* d) {
          return w == d;
        }) != std::end(kDays)) {
      ++i;
    }
  }
  auto number = [](const std::string& w, int& n) {
    if (w.empty() || w.size() > 4 ||
        !std::all_of(w.begin(), w.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      return false;
    }
    n = std::atoi(w.c_str());
    return true;
  };
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr",
                                        "may", "jun", "jul", "aug",
                                        "sep", "oct", "nov", "dec"};
  int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (i + 4 > words.size() || !number(words[i], day)) {
    return std::nullopt;
  }
  {
    std::string m = words[i + 1].substr(0, 3);
    for (char& c : m) {
      c = asciiLower(c);
    }
    for (int k = 0; k < 12; ++k) {
      if (m == kMonths[k]) {
        month = k + 1;
      }
    }
  }
  if (month == 0 || !number(words[i + 2], year)) {
    return std::nullopt;
  }
  if (words[i + 2].size() <= 2) {
    year += year < 50 ? 2000 : 1900;  // RFC 5322 4.3
  } else if (words[i + 2].size() == 3) {
    year += 1900;
  }
  i += 3;
  if (!number(words[i++], hour) || i >= words.size() ||
      !number(words[i++], minute)) {
    return std::nullopt;
  }
  if (i < words.size() && words[i].size() == 2 && number(words[i], second)) {
    ++i;
  }
  int offsetMinutes = 0;
  if (i < words.size()) {
    const std::string& zone = words[i];
    if ((zone[0] == '+' || zone[0] == '-') && zone.size() == 5 &&
        std::all_of(zone.begin() + 1, zone.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      const int hhmm = std::atoi(zone.c_str() + 1);
      offsetMinutes = (hhmm / 100) * 60 + hhmm % 100;
      if (zone[0] == '-') {
        offsetMinutes = -offsetMinutes;
      }
    } else {
      static const std::pair<const char*, int> kZones[] = {
          {"ut", 0},        {"gmt", 0},       {"utc", 0},
          {"z", 0},         {"est", -5 * 60}, {"edt", -4 * 60},
          {"cst", -6 * 60}, {"cdt", -5 * 60}, {"mst", -7 * 60},
          {"mdt", -6 * 60}, {"pst", -8 * 60}, {"pdt", -7 * 60},
      };
      std::string z = zone;
      for (char& c : z) {
        c = asciiLower(c);
      }
      for (const auto& [nameOfZone, offset] : kZones) {
        if (z == nameOfZone) {
          offsetMinutes = offset;
        }
      }
      // Other zone names (military letters among them) count as UTC, as
      // RFC 5322 4.3 says of them.
    }
  }
  if (day < 1 || day > 31 || year < 1601 || year > 9999 || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Days from 1601-01-01 to the date, by the civil calendar.
  auto daysBefore = [](int y) {
    const std::int64_t n = y - 1601;
    return n * 365 + n / 4 - n / 100 + n / 400;
  };
  static const int kMonthStart[] = {0,   31,  59,  90,  120, 151,
                                    181, 212, 243, 273, 304, 334};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  std::int64_t days = daysBefore(year) + kMonthStart[month - 1] + (day - 1) +
                      (leap && month > 2 ? 1 : 0);
  std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 +
                         std::min(second, 59) - offsetMinutes * 60;
  return Time{seconds * 10000000};
}

}  // namespace kivmsg
