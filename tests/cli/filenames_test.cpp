// Safe file names for attachments: hostile names from a table, and the
// properties every result must have.

#include "cli/filenames.h"

#include <string>

#include <gtest/gtest.h>

#include "message/textcodec.h"

namespace kivcli {
namespace {

// What every name we create must be, whatever the file said.
void expectSafe(const std::string& name) {
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  EXPECT_TRUE(kivmsg::isValidUtf8(name));
  EXPECT_NE(".", name);
  EXPECT_NE("..", name);
  EXPECT_NE('.', name.front());
  EXPECT_NE('-', name.front());
  EXPECT_NE(' ', name.back());
  EXPECT_NE('.', name.back());
  for (unsigned char c : name) {
    EXPECT_GE(c, 0x20) << "control character in " << name;
    EXPECT_NE(0x7F, c);
    EXPECT_EQ(std::string::npos, std::string("/\\:*?\"<>|").find(char(c)))
        << "reserved character in " << name;
  }
}

TEST(SafeFileName, TurnsHostileNamesIntoOneSafeComponent) {
  struct Case {
    std::string name;
    const char* mime;
    std::string expected;
  };
  const Case cases[] = {
      {"report.pdf", "application/pdf", "report.pdf"},
      {"../../x", "", "x"},
      {"/etc/passwd", "", "passwd"},
      {"C:\\x.dll", "", "x.dll"},
      {"C:x.dll", "", "x.dll"},
      {"dir\\sub/../evil.exe", "", "evil.exe"},
      {"..", "", "attachment-3.bin"},
      {"...", "", "attachment-3.bin"},
      {"dir/", "text/plain", "attachment-3.txt"},
      {"", "image/png", "attachment-3.png"},
      {"", "IMAGE/JPEG; name=x", "attachment-3.jpg"},
      {"", "", "attachment-3.bin"},
      {"???", "", "attachment-3.bin"},
      {"con", "", "_con"},
      {"CON.txt", "", "_CON.txt"},
      {"nul", "", "_nul"},
      {"Com1.log", "", "_Com1.log"},
      {"lpt9", "", "_lpt9"},
      {"console.txt", "", "console.txt"},
      {"com10", "", "com10"},
      {std::string("a\0b.txt", 7), "", "a_b.txt"},
      {"line\nbreak\r.txt", "", "line_break_.txt"},
      {"tab\there", "", "tab_here"},
      {"esc\x1b[31m.txt", "", "esc_[31m.txt"},
      {"ab:c*d?e\"f<g>h|i", "", "ab_c_d_e_f_g_h_i"},
      {"a:b", "", "b"},  // a drive prefix
      {".bashrc", "", "bashrc"},
      {"-rf", "", "_rf"},
      {"  spaced out .  ", "", "spaced out"},
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "", "invoice_fdp.exe"},
      {"caf\xC3\xA9.txt", "", "caf\xC3\xA9.txt"},
      {"bad\xFFutf8.txt", "", "bad%FFutf8.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = safeFileName(c.name, 3, c.mime);
    EXPECT_EQ(c.expected, got);
    expectSafe(got);
  }
}

// Names made from an input's file name, which need not be UTF-8: each
// byte that is not is written %XX, so that the name stays valid and tells
// them apart.
TEST(SafeFileName, WritesBytesThatAreNotUtf8InHex) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"caf\xE9.eml", "caf%E9.eml"},
      {"caf\xE8.eml", "caf%E8.eml"},
      {"\xC3\xA9t\xC3\xA9 \xFF\xFE.eml", "\xC3\xA9t\xC3\xA9 %FF%FE.eml"},
      {"\xE2\x82.eml", "%E2%82.eml"},         // cut short
      {"\xED\xA0\x80.eml", "%ED%A0%80.eml"},  // a surrogate
      {"\x80\x1B.eml", "%80_.eml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string name = safeFileName(c.name, 1, "");
    EXPECT_EQ(c.expected, name);
    expectSafe(name);
  }
}

TEST(SafeFileName, CutsLongNamesAtACharacterAndKeepsTheExtension) {
  std::string longName;
  for (int i = 0; i < 5000; ++i) {
    longName += "\xC3\xBC";  // two bytes each: a cut may not split one
  }
  const std::string got = safeFileName(longName + ".docx", 1, "");
  expectSafe(got);
  EXPECT_EQ(".docx", got.substr(got.size() - 5));

  const std::string noExtension = safeFileName(std::string(5000, 'n'), 1, "");
  expectSafe(noExtension);
  EXPECT_EQ(kMaxFileNameBytes, noExtension.size());

  // An "extension" of thousands of bytes is not kept whole.
  const std::string longExtension =
      safeFileName("a." + std::string(5000, 'x'), 1, "");
  expectSafe(longExtension);
}

TEST(NumberedFileName, NumbersBeforeTheExtension) {
  EXPECT_EQ("report (2).pdf", numberedFileName("report.pdf", 2));
  EXPECT_EQ("README (3)", numberedFileName("README", 3));
  EXPECT_EQ("archive.tar (2).gz", numberedFileName("archive.tar.gz", 2));
}

}  // namespace
}  // namespace kivcli
