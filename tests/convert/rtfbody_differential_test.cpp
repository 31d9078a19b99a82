// The converter's fast paths held to plain ones, on documents made of the
// constructs that change the converter's state, on the corpus RTF and on
// windows of it damaged at random: the reader's tokens (found sixteen
// bytes at a time) are those of a plain tokenizer written here byte by
// byte, and each document converts as the same tokens do when spelled so
// that none of the converter's shortcuts for common sequences applies.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "convert/rtfbody.h"
#include "convert/rtfreader.h"
#include "kivmsg/message.h"
#include "tests/message/msg_builder.h"

namespace kivconvert {
namespace {

// The decompressed RTF of every message of the corpus, embedded ones too,
// and the file it came from.
struct CorpusRtf {
  std::string file;
  std::string rtf;
};

std::vector<CorpusRtf> corpusRtf() {
  std::vector<kivmsg::LoadResult> loaded;
  std::vector<CorpusRtf> out;
  for (const kivtest::MessageOfFile& m : kivtest::messagesOfFiles(
           std::string(KIVMSG_CORPUS_DIR) + "/msg", loaded)) {
    const kivmsg::RtfResult rtf = m.message->rtf();
    if (!rtf.rtf.empty()) {
      out.push_back({m.file, std::string(rtf.rtf.begin(), rtf.rtf.end())});
    }
  }
  return out;
}

// Pieces that move the converter between its states, and some that are
// damage: broken escapes, lying \bin counts, surrogates alone, words past
// the length limit, parameters past 32 bits.
const std::string_view kPieces[] = {
    "{",
    "}",
    "{",
    "}",
    "{\\*\\htmltag84 ",
    "{\\*\\htmltag",
    "{\\*\\htmltagx ",
    "{\\*\\htmltag-",
    "{\\*\\htmltag-7 ",
    "{\\*\\htmltag99999999999",
    "\\*\\htmltag4 ",
    "\\htmlrtf ",
    "\\htmlrtf0 ",
    "\\htmlrtf",
    "\\htmlrtf1",
    "\\htmlrtf-1 ",
    "\\*",
    "\\* ",
    "\\par ",
    "\\par",
    "\\tab ",
    "\\line ",
    "\\cell ",
    "\\row ",
    "\\emdash ",
    "\\bullet",
    "\\rquote ",
    "\\zwj ",
    "\\sect",
    "\\u8364?",
    "\\u-3913 ",
    "\\u-3913",
    "\\u55357\\u56832 ",
    "\\u55357 x",
    "\\u56832 ",
    "\\u65536 ",
    "\\u99999999999 ",
    "\\uc0 ",
    "\\uc2 ",
    "\\uc1",
    "\\uc-1 ",
    "\\'e9",
    "\\'82\\'a0",
    "\\'93\\'fa",
    "\\'8",
    "\\'",
    "\\'g1",
    "\\'FF",
    "\\bin3 abc",
    "\\bin0 ",
    "\\bin-1 ",
    "\\bin99999 ",
    "\\bin2 {}",
    "\\f0 ",
    "\\f1 ",
    "\\f2 ",
    "\\f3",
    "\\f99 ",
    "\\f-1 ",
    "\\plain ",
    "\\v ",
    "\\v0 ",
    "\\deff1 ",
    "\\deff2",
    "\\ansi ",
    "\\mac ",
    "\\pc ",
    "\\pca ",
    "\\ansicpg932 ",
    "\\ansicpg65001 ",
    "\\ansicpg1251 ",
    "\\ansicpg50220 ",
    "\\ansicpg0 ",
    "\\ansicpg70000 ",
    "{\\fonttbl{\\f1\\fcharset128 MS;}{\\f2\\cpg936 x;}{\\f3\\fcharset238 "
    "y;}}",
    "{\\fonttbl{\\f0\\fcharset204 a;}{\\f1\\cpg65001 b;}}",
    "\\fonttbl ",
    "\\fcharset204 ",
    "\\fcharset134 ",
    "\\cpg1257 ",
    "{\\field{\\*\\fldinst{HYPERLINK \"http://x.y/\"}}{\\fldrslt link}}",
    "{\\field{\\*\\fldinst HYPERLINK mailto:a@b.c }{\\fldrslt a@b.c}}",
    "{\\field{\\fldinst HYPERLINK \\\\l \"x\"}{\\fldrslt y}}",
    "\\field ",
    "\\fldinst ",
    "\\fldrslt ",
    "{\\pict abc}",
    "{\\*\\unknown x}",
    "{\\colortbl;\\red0;}",
    "{\\stylesheet{\\s0 n;}}",
    "\\~",
    "\\_",
    "\\-",
    "\\\\",
    "\\{",
    "\\}",
    "\\|",
    "\\:",
    "\\\r\n",
    "\\\n",
    "\\\r",
    "\r\n",
    std::string_view("\0", 1),
    "text ",
    " ",
    "<b>",
    "&amp;",
    "\xE9",
    "\x82\xA0",
    "\xE2\x82\xAC",
    "\\fromhtml1 ",
    "\\fromtext ",
    "\\abcdefghijklmnopqrstuvwxyzabcdefghijklmnopq5 ",
    "\\htmltagx ",
    "\\pard\\plain\\f0\\fs24 ",
    "\\cf1\\ul ",
    "{\\*\\htmltag{\\*\\htmltag inner}}",
    "\\\\'41",
    "\\",
};

// A piece of its own: text long enough to go through the scanner's
// sixteen-byte steps, with the odd byte that ends a run.
std::string textRun(std::mt19937& rng) {
  static const char kLetters[] =
      "abcdefghij <>=\"/;:.ABCDE\t\xE9\xA0\x82\r\n{}\\";
  std::string run(rng() % 60 + 1, ' ');
  for (char& c : run) {
    c = kLetters[rng() % (sizeof kLetters - 1)];
  }
  return run;
}

std::string piece(std::mt19937& rng) {
  const std::size_t n = std::size(kPieces);
  const std::size_t pick = rng() % (n + 8);
  if (pick >= n) {
    return textRun(rng);
  }
  return std::string(kPieces[pick]);
}

std::string header(std::mt19937& rng) {
  static const char* const kDeclares[] = {"\\fromhtml1 ", "\\fromhtml1",
                                          "\\fromhtml0 ", "\\fromtext ", ""};
  static const char* const kCodePages[] = {"1252", "932",   "936",
                                           "1251", "65001", "50220"};
  // One draw to a statement: the order in which the operands of one
  // expression are worked out is the compiler's, and so would the
  // documents be.
  const char* codePage = kCodePages[rng() % 6];
  const char* declares = kDeclares[rng() % 5];
  return std::string("{\\rtf1\\ansi\\ansicpg") + codePage + declares +
         "\\deff0{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\fcharset204 Cyr;}"
         "{\\f2\\fcharset128 Jp;}{\\f3\\cpg1250 Ce;}}\\uc1\\pard\\plain ";
}

std::string synthetic(std::mt19937& rng) {
  std::string rtf = header(rng);
  const std::size_t pieces = rng() % 200;
  for (std::size_t i = 0; i < pieces; ++i) {
    rtf += piece(rng);
  }
  if (rng() % 8 == 0) {
    // Past the nesting limit and back, with state set at the bottom.
    const std::size_t depth = 1000 + rng() % 60;
    rtf += std::string(depth, '{');
    rtf += piece(rng);
    rtf += piece(rng);
    rtf += "x";
    rtf += std::string(depth - rng() % 3, '}');
    rtf += piece(rng);
  }
  if (rng() % 2 == 0) {
    rtf += "}";
  }
  return rtf;
}

// A window of a real document, behind its own header, damaged a few times.
std::string mutant(const std::string& real, std::mt19937& rng) {
  const std::size_t headerLength = std::min<std::size_t>(
      real.size(), real.find("\\pard") == std::string::npos
                       ? 400
                       : real.find("\\pard") + rng() % 40);
  const std::size_t from =
      headerLength + rng() % (real.size() - headerLength + 1);
  std::string rtf =
      real.substr(0, headerLength) + real.substr(from, 256 + rng() % 6000);
  const int damages = static_cast<int>(rng() % 6);
  for (int i = 0; i < damages && !rtf.empty(); ++i) {
    const std::size_t at = rng() % rtf.size();
    switch (rng() % 5) {
      case 0:
        rtf.resize(at);
        break;
      case 1:
        rtf[at] = static_cast<char>(rtf[at] ^ (1u << (rng() % 8)));
        break;
      case 2:
        rtf[at] = static_cast<char>(rng());
        break;
      case 3:
        rtf.erase(at, rng() % 64);
        break;
      default:
        rtf.insert(at, piece(rng));
        break;
    }
  }
  return rtf;
}

// The tokens of `rtf` as the RTF specification's syntax has them, a byte
// at a time, with the reader's rules where the specification leaves off
// (rtfreader.h): line ends and zero bytes between tokens are layout; a
// control word keeps 32 letters, its parameter is clamped to 32 bits and
// one space after it is its own; a line end after a backslash is the
// symbol '\n'; a \' without two hex digits is dropped with the one it has;
// a backslash that ends the input is nothing; \binN with N above zero
// takes the N bytes after it, or what is left.
std::vector<RtfToken> plainTokens(std::string_view rtf) {
  const auto letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex = [&](char c) {
    return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  const auto ends = [](char c) {
    return c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n' ||
           c == '\0';
  };
  std::vector<RtfToken> tokens;
  std::size_t i = 0;
  while (i < rtf.size()) {
    RtfToken t;
    const char c = rtf[i];
    if (c == '\r' || c == '\n' || c == '\0') {
      ++i;
      continue;
    }
    if (c == '{' || c == '}') {
      t.kind = c == '{' ? RtfToken::GroupStart : RtfToken::GroupEnd;
      ++i;
    } else if (c != '\\') {
      const std::size_t begin = i;
      while (i < rtf.size() && !ends(rtf[i])) {
        ++i;
      }
      t.kind = RtfToken::Text;
      t.text = rtf.substr(begin, i - begin);
    } else if (i + 1 == rtf.size()) {
      break;
    } else if (letter(rtf[i + 1])) {
      const std::size_t begin = ++i;
      while (i < rtf.size() && letter(rtf[i])) {
        ++i;
      }
      t.word = rtf.substr(begin, std::min<std::size_t>(i - begin, 32));
      const bool negative =
          i + 1 < rtf.size() && rtf[i] == '-' && digit(rtf[i + 1]);
      i += negative;
      std::int64_t value = 0;
      while (i < rtf.size() && digit(rtf[i])) {
        t.hasParameter = true;
        if (value < (std::int64_t(1) << 40)) {
          value = value * 10 + (rtf[i] - '0');
        }
        ++i;
      }
      value = negative ? -value : value;
      t.parameter = static_cast<std::int32_t>(
          std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
      if (i < rtf.size() && rtf[i] == ' ') {
        ++i;
      }
      t.kind = RtfToken::ControlWord;
      if (t.word == "bin" && t.parameter > 0) {
        const std::size_t length =
            std::min<std::size_t>(t.parameter, rtf.size() - i);
        t = RtfToken();
        t.kind = RtfToken::Binary;
        t.text = rtf.substr(i, length);
        i += length;
      }
    } else if (rtf[i + 1] == '\'') {
      i += 2;
      if (i + 1 < rtf.size() && hex(rtf[i]) && hex(rtf[i + 1])) {
        t.kind = RtfToken::HexByte;
        const auto value = [&](char h) {
          return digit(h) ? h - '0' : (h | 0x20) - 'a' + 10;
        };
        t.byte =
            static_cast<unsigned char>(value(rtf[i]) * 16 + value(rtf[i + 1]));
        i += 2;
      } else {
        i += i < rtf.size() && hex(rtf[i]);
        continue;
      }
    } else {
      t.kind = RtfToken::ControlSymbol;
      t.symbol = rtf[i + 1] == '\r' ? '\n' : rtf[i + 1];
      i += 2;
    }
    tokens.push_back(t);
  }
  return tokens;
}

std::string shown(const RtfToken& t) {
  switch (t.kind) {
    case RtfToken::GroupStart:
      return "{";
    case RtfToken::GroupEnd:
      return "}";
    case RtfToken::ControlWord:
      return "word " + std::string(t.word) +
             (t.hasParameter ? " " + std::to_string(t.parameter) : "");
    case RtfToken::ControlSymbol:
      return "symbol " + std::to_string(int(t.symbol));
    case RtfToken::HexByte:
      return "hex " + std::to_string(t.byte);
    case RtfToken::Text:
      return "text [" + std::string(t.text) + "]";
    case RtfToken::Binary:
      return "binary [" + std::string(t.text) + "]";
    case RtfToken::End:
      break;
  }
  return "end";
}

// The first token where the reader and the plain tokenizer part, if any.
::testing::AssertionResult readsAsThePlainTokenizer(
    std::string_view rtf, const std::vector<RtfToken>& plain) {
  RtfReader reader(rtf);
  for (std::size_t i = 0;; ++i) {
    const RtfToken got = reader.next();
    const RtfToken want = i < plain.size() ? plain[i] : RtfToken();
    if (got.kind != want.kind || got.word != want.word ||
        got.hasParameter != want.hasParameter ||
        got.parameter != want.parameter || got.symbol != want.symbol ||
        got.byte != want.byte || got.text != want.text) {
      return ::testing::AssertionFailure()
             << "token " << i << ": " << shown(got)
             << ", the plain tokenizer's " << shown(want);
    }
    if (got.kind == RtfToken::End) {
      return ::testing::AssertionSuccess();
    }
  }
}

// The same tokens as `rtf`, each on a line of its own and each run of
// text in pieces shorter than the reader's sixteen-byte steps: a control
// word is never followed by the next one, nor a run by its group's end,
// so none of the converter's shortcuts for such sequences applies. The
// document begins with "{\rtf" exactly when `rtf` does, and the first ten
// tokens, among which the header declares what the RTF was made from,
// stay ten.
std::string respelled(std::string_view rtf,
                      const std::vector<RtfToken>& tokens) {
  const bool rtfFirst = rtf.substr(0, 5) == "{\\rtf";
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const RtfToken& t = tokens[i];
    if (i > 0 && !(i == 1 && rtfFirst)) {
      out += "\r\n";
    }
    switch (t.kind) {
      case RtfToken::GroupStart:
        out += '{';
        break;
      case RtfToken::GroupEnd:
        out += '}';
        break;
      case RtfToken::ControlWord:
        out += "\\" + std::string(t.word) +
               (t.hasParameter ? std::to_string(t.parameter) : "") + " ";
        break;
      case RtfToken::ControlSymbol:
        out += '\\';
        out += t.symbol;
        break;
      case RtfToken::HexByte: {
        static const char kDigits[] = "0123456789abcdef";
        out += "\\'";
        out += kDigits[t.byte >> 4];
        out += kDigits[t.byte & 15];
        break;
      }
      case RtfToken::Text:
        if (i < 10) {
          out += t.text;
          break;
        }
        for (std::size_t at = 0; at < t.text.size(); at += 15) {
          out += (at > 0 ? "\r\n" : "") + std::string(t.text.substr(at, 15));
        }
        break;
      case RtfToken::Binary:
        // \bin1 at the very end takes nothing, as an empty run there did.
        out += "\\bin" +
               std::to_string(std::max<std::size_t>(t.text.size(), 1)) + " " +
               std::string(t.text);
        break;
      case RtfToken::End:
        break;
    }
  }
  return out;
}

::testing::AssertionResult convertsAsItsPlainSpelling(
    std::string_view rtf, const std::vector<RtfToken>& tokens) {
  const RtfBody fast = bodyFromRtf(rtf);
  const RtfBody plain = bodyFromRtf(respelled(rtf, tokens));
  if (fast.kind != plain.kind || fast.notes != plain.notes) {
    return ::testing::AssertionFailure()
           << describe(fast.kind) << " with "
           << ::testing::PrintToString(fast.notes) << ", spelled plainly "
           << describe(plain.kind) << " with "
           << ::testing::PrintToString(plain.notes);
  }
  if (fast.text != plain.text) {
    const auto differ = std::mismatch(fast.text.begin(), fast.text.end(),
                                      plain.text.begin(), plain.text.end());
    const std::size_t at = differ.first - fast.text.begin();
    return ::testing::AssertionFailure()
           << "text apart at byte " << at << ": [" << fast.text.substr(at, 40)
           << "], spelled plainly [" << plain.text.substr(at, 40) << "]";
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult asThePlainWay(std::string_view rtf) {
  const std::vector<RtfToken> tokens = plainTokens(rtf);
  ::testing::AssertionResult read = readsAsThePlainTokenizer(rtf, tokens);
  return read ? convertsAsItsPlainSpelling(rtf, tokens) : read;
}

TEST(RtfDifferential, ConvertsMadeDocumentsAsThePlainWay) {
  std::mt19937 rng(20261226);
  for (int i = 0; i < 30000; ++i) {
    const std::string rtf = synthetic(rng);
    ASSERT_TRUE(asThePlainWay(rtf)) << "made document " << i << ": " << rtf;
  }
}

TEST(RtfDifferential, ConvertsRealDocumentsAsThePlainWay) {
  const std::vector<CorpusRtf> corpus = corpusRtf();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus at " KIVMSG_CORPUS_DIR
                    "/msg (set KIVMSG_CORPUS_DIR)";
  }
  std::mt19937 damage(20261227);
  for (const CorpusRtf& real : corpus) {
    SCOPED_TRACE(real.file);
    ASSERT_TRUE(asThePlainWay(real.rtf));
    for (int i = 0; i < 150; ++i) {
      const std::string window = mutant(real.rtf, damage);
      ASSERT_TRUE(asThePlainWay(window)) << "damaged window " << i;
    }
  }
}

}  // namespace
}  // namespace kivconvert
