// The converter held to what it made before its fast paths: of the corpus
// RTF, pieces of it damaged at random, and documents made of the
// constructs that change the converter's state.

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/sha256.h"
#include "convert/rtfbody.h"
#include "kivmsg/message.h"
#include "tests/message/msg_builder.h"

namespace kivconvert {
namespace {

// The decompressed RTF of every message of the corpus, embedded ones too.
std::vector<std::string> corpusRtf() {
  std::vector<kivmsg::LoadResult> loaded;
  std::vector<std::string> out;
  for (const kivtest::MessageOfFile& m : kivtest::messagesOfFiles(
           std::string(KIVMSG_CORPUS_DIR) + "/msg", loaded)) {
    const kivmsg::RtfResult rtf = m.message->rtf();
    if (!rtf.rtf.empty()) {
      out.emplace_back(rtf.rtf.begin(), rtf.rtf.end());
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

// What the converter made of a set of documents, as one digest: kind, text
// and notes of each, in order, each part with its length.
class Digest {
 public:
  void add(const RtfBody& body) {
    ++count;
    const auto kind = static_cast<unsigned char>(body.kind);
    sha.update(&kind, 1);
    addText(body.text);
    const std::uint64_t notes = body.notes.size();
    sha.update(&notes, sizeof notes);
    for (const std::string& note : body.notes) {
      addText(note);
    }
  }
  std::string hex() { return sha.hexDigest(); }
  int count = 0;

 private:
  void addText(const std::string& text) {
    const std::uint64_t size = text.size();
    sha.update(&size, sizeof size);
    sha.update(text.data(), text.size());
  }
  kivcommon::Sha256 sha;
};

// The digests were taken from the converter as it was before its fast
// paths, which these documents were first compared with one by one: any
// byte of difference since, in a text or a note, changes one. A change
// meant to alter what documents convert to must say so by new digests,
// which the failure prints.
TEST(RtfDifferential, ConvertsAsBeforeItsFastPaths) {
  Digest made;
  std::mt19937 rng(20261226);
  for (int i = 0; i < 30000; ++i) {
    made.add(bodyFromRtf(synthetic(rng)));
  }
  EXPECT_EQ("066f19c6fd919c947d12d5c2ce69cf03b5f498a8a4319c94067f4003d91fa709",
            made.hex())
      << made.count << " made documents";

  const std::vector<std::string> corpus = corpusRtf();
  if (corpus.empty()) {
    GTEST_SKIP() << "no corpus in " << KIVMSG_CORPUS_DIR;
  }
  Digest real;
  Digest damaged;
  std::mt19937 damage(20261227);
  for (const std::string& rtf : corpus) {
    real.add(bodyFromRtf(rtf));
    for (int i = 0; i < 150; ++i) {
      damaged.add(bodyFromRtf(mutant(rtf, damage)));
    }
  }
  EXPECT_EQ("2b9ada596be01211bb0fd5718e6fd7a001d38908dee431c5ae3fc7cfea045c6a",
            real.hex())
      << real.count << " corpus documents";
  EXPECT_EQ("4d3433dc894d16b17c2bf5fb86f34067af8a5a0ea5bac1109c77d0a128b833fd",
            damaged.hex())
      << damaged.count << " damaged corpus windows";
}

}  // namespace
}  // namespace kivconvert
