// The converter against the reference copy of itself from before its fast
// paths: the corpus RTF, pieces of it damaged at random, and documents
// made of the constructs that change the converter's state. Any byte of
// difference, in the text or the notes, is a fault of the fast paths.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "convert/rtfbody.h"
#include "kivmsg/message.h"
#include "tests/convert/rtfbody_reference.h"

namespace kivconvert {
namespace {

namespace fs = std::filesystem;

// The decompressed RTF of every message of the corpus, embedded ones too.
std::vector<std::string> corpusRtf() {
  std::vector<std::string> out;
  const fs::path folder = fs::path(KIVMSG_CORPUS_DIR) / "msg";
  if (!fs::is_directory(folder)) {
    return out;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".msg") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    const kivmsg::LoadResult loaded = kivmsg::load(file.string());
    if (!loaded.ok()) {
      continue;
    }
    std::vector<const kivmsg::Message*> messages{loaded.message.get()};
    while (!messages.empty()) {
      const kivmsg::Message& m = *messages.back();
      messages.pop_back();
      for (const kivmsg::Attachment& a : m.attachments) {
        if (a.message) {
          messages.push_back(a.message.get());
        }
      }
      const kivmsg::RtfResult rtf = m.rtf();
      if (!rtf.rtf.empty()) {
        out.emplace_back(rtf.rtf.begin(), rtf.rtf.end());
      }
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
  return std::string("{\\rtf1\\ansi\\ansicpg") + kCodePages[rng() % 6] +
         kDeclares[rng() % 5] +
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
    rtf += std::string(depth, '{') + piece(rng) + piece(rng) + "x" +
           std::string(depth - rng() % 3, '}') + piece(rng);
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

// Keeps the first few documents that differ where a person can read them.
class Comparison {
 public:
  void check(const std::string& rtf, const std::string& what) {
    ++documents;
    const RtfBody expected = reference::bodyFromRtf(rtf);
    const RtfBody actual = bodyFromRtf(rtf);
    if (actual.kind == expected.kind && actual.text == expected.text &&
        actual.notes == expected.notes) {
      return;
    }
    ++differences;
    if (differences <= 5) {
      const std::string path = testing::TempDir() + "rtf_difference_" +
                               std::to_string(differences) + ".rtf";
      std::ofstream(path, std::ios::binary) << rtf;
      ADD_FAILURE() << what << " converts otherwise than the reference ("
                    << rtf.size() << " bytes, kept in " << path << ")";
    }
  }
  int documents = 0;
  int differences = 0;
};

TEST(RtfDifferential, ConvertsAsTheReferenceDoes) {
  Comparison comparison;
  std::mt19937 rng(20261226);
  const std::vector<std::string> corpus = corpusRtf();
  for (const std::string& rtf : corpus) {
    comparison.check(rtf, "a corpus document");
    for (int i = 0; i < 150; ++i) {
      comparison.check(mutant(rtf, rng), "a damaged corpus window");
    }
  }
  for (int i = 0; i < 30000; ++i) {
    comparison.check(synthetic(rng), "a made document");
  }
  std::printf("[ compared ] %d documents (%zu from the corpus), %d differ\n",
              comparison.documents, corpus.size(), comparison.differences);
  EXPECT_EQ(0, comparison.differences);
}

}  // namespace
}  // namespace kivconvert
