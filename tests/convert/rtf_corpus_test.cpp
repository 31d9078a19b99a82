// Bodies out of the RTF of every real message in the corpus, embedded
// messages included: each gives a body of the kind its header declares,
// no RTF syntax leaks into it, and where the message also stores the body
// the RTF was made from, or a plain text of it, the two agree.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "convert/codec.h"
#include "convert/htmltext.h"
#include "convert/rtfbody.h"
#include "kivmsg/message.h"
#include "tests/message/msg_builder.h"

namespace kivconvert {
namespace {

namespace fs = std::filesystem;

// A file's own text body differs from its RTF: the text stream holds
// "p\u6C6Cain" where the RTF says "plain".
const char* const kTextBodyDiffers = "mvz--plain_uc_wc_unsent.msg";

struct RtfBodyOfMessage {
  std::string file;      // and, for an embedded message, which one
  std::string rtf;       // decompressed
  std::string textBody;  // the message's own, or empty
  std::string htmlBody;  // the message's own, or empty
};

// Each message's RTF and the bodies it stores beside it, in UTF-8 as the
// model decodes them (an 8-bit body in the message's code page).
std::vector<RtfBodyOfMessage> corpusRtfBodies() {
  std::vector<kivmsg::LoadResult> loaded;
  std::vector<RtfBodyOfMessage> bodies;
  std::string lastFile;
  int embedded = 0;
  for (const kivtest::MessageOfFile& m : kivtest::messagesOfFiles(
           (fs::path(KIVMSG_CORPUS_DIR) / "msg").string(), loaded)) {
    embedded = m.file == lastFile ? embedded + 1 : 0;
    lastFile = m.file;
    if (m.message->rtfCompressed.empty()) {
      continue;
    }
    const std::string file = embedded == 0 ? m.file
                                           : m.file + " (embedded message " +
                                                 std::to_string(embedded) + ")";
    const kivmsg::RtfResult rtf = m.message->rtf();
    EXPECT_EQ(kivmsg::RtfResult::Ok, rtf.status) << file;
    bodies.push_back({file, std::string(rtf.rtf.begin(), rtf.rtf.end()),
                      m.message->textBody, m.message->htmlBody});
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
// programs write have them so), a list item's bullet as the '*' those text
// bodies begin it with (the RTF's, in \pntext, is the Symbol font's 0xB7,
// read as the middle dot U+00B7), no spaces at the ends of lines, and no
// line ends or zeros at the end.
std::string normalized(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lineStart = out.empty() || out.back() == '\n';
    if (text.compare(i, 2, "\xC2\xA0") == 0) {
      out.push_back(' ');
      ++i;
    } else if (lineStart && text.compare(i, 3, "\xC2\xB7\t") == 0) {
      out += "*\t";
      i += 2;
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

// RTF that a converter made afterwards out of the HTML body says so in its
// header ({\*\formatConverter ...}); one such converter writes each
// no-break space of the HTML as a plain space, with no \htmltag keeping
// the entity (the mail program's own encapsulation keeps "&nbsp;" in one,
// beside a \'a0 under \htmlrtf). HTML folds those plain spaces into the
// white space around them, so the text of such a body may lack spaces,
// and lines of nothing but spaces, that the stored body's no-break spaces
// hold. For that RTF, and only in that way, the stored body is read with
// its no-break spaces plain.
bool madeByAConverter(const std::string& rtf) {
  return rtf.substr(0, rtf.find("{\\*\\htmltag"))
             .find("{\\*\\formatConverter") != std::string::npos;
}

std::string withPlainSpaces(const std::string& html) {
  std::string out;
  for (std::size_t i = 0; i < html.size();) {
    std::size_t matched = 0;
    for (const char* nbsp :
         {"&nbsp;", "&#160;", "&#xA0;", "&#xa0;", "\xC2\xA0"}) {
      if (html.compare(i, std::strlen(nbsp), nbsp) == 0) {
        matched = std::strlen(nbsp);
      }
    }
    out += matched > 0 ? ' ' : html[i];
    i += std::max<std::size_t>(matched, 1);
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
    SCOPED_TRACE(message.file);
    topLevel += message.file.find(" (embedded") == std::string::npos;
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
      const std::string stored = madeByAConverter(message.rtf)
                                     ? withPlainSpaces(message.htmlBody)
                                     : message.htmlBody;
      EXPECT_EQ(htmlToText(stored), htmlToText(body.text));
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
