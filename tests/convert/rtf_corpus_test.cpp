// Bodies out of the RTF of every real message in the corpus, embedded
// messages included: each gives a body of the kind its header declares,
// no RTF syntax leaks into it, and where the message also stores the body
// the RTF was made from, or a plain text of it, the two agree.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "convert/codec.h"
#include "convert/htmltext.h"
#include "convert/rtfbody.h"
#include "message/rtfcompressed.h"
#include "testing/container_listing.h"
#include "testing/msg_files.h"

namespace kivconvert {
namespace {

namespace fs = std::filesystem;

// A file's own text body differs from its RTF: the text stream holds
// "p\u6C6Cain" where the RTF says "plain".
const char* const kTextBodyDiffers = "mvz--plain_uc_wc_unsent.msg";

struct RtfBodyOfMessage {
  std::string file;
  std::string storage;   // "/" or the embedded message's storage
  std::string rtf;       // decompressed
  std::string textBody;  // the message's own, UTF-8, or empty
  std::string htmlBody;  // the message's own, or empty
};

std::string bytesOf(const kivtest::ListingRow& row) {
  return std::string(row.data.begin(), row.data.end());
}

// 8-bit bodies are in the message's code page; those of the corpus are
// ASCII, UTF-8 or 1252.
std::string eightBitText(const std::string& bytes) {
  if (isValidUtf8(bytes)) {
    return bytes;
  }
  CodePageDecoder decoder(1252);
  return decoder.decode(bytes);
}

std::vector<RtfBodyOfMessage> corpusRtfBodies() {
  std::vector<RtfBodyOfMessage> bodies;
  for (const std::string& path :
       kivtest::msgFilesIn((fs::path(KIVMSG_CORPUS_DIR) / "msg").string())) {
    SSFUNCTIONS::Storage storage(path);
    if (!storage.open()) {
      continue;
    }
    // Bodies by the storage that holds them.
    std::map<std::string, RtfBodyOfMessage> byStorage;
    for (const kivtest::ListingRow& row :
         kivtest::containerListing(storage, true)) {
      if (row.kind != kivtest::ListingRow::Stream) {
        continue;
      }
      const std::size_t slash = row.path.rfind('/');
      const std::string parent = row.path.substr(0, slash + 1);
      const std::string name = row.path.substr(slash + 1);
      // Messages are the root and embedded messages; the named-property
      // map holds streams of the same names that are something else.
      const std::string embedded = "__substg1.0_3701000D/";
      const bool message =
          parent == "/" || (parent.size() > embedded.size() &&
                            parent.compare(parent.size() - embedded.size(),
                                           embedded.size(), embedded) == 0);
      if (!message) {
        continue;
      }
      RtfBodyOfMessage& body = byStorage[parent];
      if (name == "__substg1.0_10090102") {
        const kivmsg::RtfResult rtf = kivmsg::decompressRtf(row.data);
        EXPECT_EQ(kivmsg::RtfResult::Ok, rtf.status) << row.path;
        body.rtf.assign(rtf.rtf.begin(), rtf.rtf.end());
      } else if (name == "__substg1.0_1000001F") {
        body.textBody = kivmsg::utf16leToUtf8(bytesOf(row));
      } else if (name == "__substg1.0_1000001E") {
        body.textBody = eightBitText(bytesOf(row));
      } else if (name == "__substg1.0_10130102" ||
                 name == "__substg1.0_1013001E") {
        body.htmlBody = eightBitText(bytesOf(row));
      }
    }
    for (auto& [parent, body] : byStorage) {
      if (!body.rtf.empty()) {
        body.file = fs::path(path).filename().string();
        body.storage = parent;
        bodies.push_back(std::move(body));
      }
    }
  }
  return bodies;
}

// What the header declares, found the plain way: the control word's text
// before the font table begins.
RtfBodyKind declaredKind(const std::string& rtf) {
  const std::string header = rtf.substr(0, rtf.find("{\\fonttbl"));
  if (header.find("\\fromhtml1") != std::string::npos) {
    return RtfBodyKind::FromHtml;
  }
  if (header.find("\\fromtext") != std::string::npos) {
    return RtfBodyKind::FromText;
  }
  return RtfBodyKind::Rendered;
}

// Line ends as LF, no-break spaces as spaces (the text bodies that mail
// programs write have them so), no spaces at the ends of lines, and no
// line ends or zeros at the end.
std::string normalized(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
      out.push_back(' ');
      ++i;
    } else if (text[i] == '\n') {
      while (!out.empty() && out.back() == ' ') {
        out.pop_back();
      }
      out.push_back('\n');
    } else if (text[i] != '\r') {
      out.push_back(text[i]);
    }
  }
  while (!out.empty() &&
         (out.back() == '\n' || out.back() == ' ' || out.back() == '\0')) {
    out.pop_back();
  }
  return out;
}

TEST(RtfCorpus, EveryRtfBodyGivesTheBodyItDeclares) {
  const std::vector<RtfBodyOfMessage> bodies = corpusRtfBodies();
  if (bodies.empty()) {
    GTEST_SKIP() << "no corpus at " << KIVMSG_CORPUS_DIR
                 << "/msg (set KIVMSG_CORPUS_DIR)";
  }
  std::map<RtfBodyKind, int> kinds;
  std::size_t topLevel = 0;
  int sameText = 0;
  int sameHtml = 0;
  for (const RtfBodyOfMessage& message : bodies) {
    SCOPED_TRACE(message.file + " " + message.storage);
    topLevel += message.storage == "/";
    const RtfBody body = bodyFromRtf(message.rtf);
    ++kinds[body.kind];
    EXPECT_EQ(describe(declaredKind(message.rtf)),
              std::string(describe(body.kind)));
    EXPECT_FALSE(body.text.empty());
    EXPECT_TRUE(body.notes.empty()) << body.notes.front();
    EXPECT_TRUE(isValidUtf8(body.text));
    for (const char* syntax :
         {"\\htmlrtf", "\\par", "{\\*", "\\fldinst", "\\'", "\\u"}) {
      EXPECT_EQ(std::string::npos, body.text.find(syntax)) << syntax;
    }
    // The text body of a message made in RTF is the program's own plain
    // rendering of it: the same words, lines and links.
    if (body.kind != RtfBodyKind::FromHtml && !message.textBody.empty() &&
        message.file != kTextBodyDiffers) {
      EXPECT_EQ(normalized(message.textBody), normalized(body.text));
      ++sameText;
    }
    if (body.kind == RtfBodyKind::FromHtml && !message.htmlBody.empty()) {
      EXPECT_EQ(htmlToText(message.htmlBody), htmlToText(body.text));
      ++sameHtml;
    }
  }
  std::printf(
      "[ corpus   ] %zu RTF bodies (%zu in top-level messages): %d from "
      "HTML, %d from text, %d rendered; %d equal their text body, %d their "
      "HTML body\n",
      bodies.size(), topLevel, kinds[RtfBodyKind::FromHtml],
      kinds[RtfBodyKind::FromText], kinds[RtfBodyKind::Rendered], sameText,
      sameHtml);
  // Every kind is there to be checked.
  EXPECT_GT(kinds[RtfBodyKind::FromHtml], 0);
  EXPECT_GT(kinds[RtfBodyKind::FromText], 0);
  EXPECT_GT(kinds[RtfBodyKind::Rendered], 0);
}

}  // namespace
}  // namespace kivconvert
