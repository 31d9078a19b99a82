#include "message/ascii.h"

#include <string>

#include <gtest/gtest.h>

namespace kivmsg {
namespace {

// Only A to Z fold: the bytes beside each end of the letters, and every
// byte of UTF-8, stay as they are (a signed char below 0 must not pass
// for a capital).
TEST(AsciiCase, FoldsTheLettersAndNothingBesideThem) {
  const std::string upper = "@AZ[`az{\xC3\x89\xC4\xB0\x80\xFF";
  EXPECT_EQ("@az[`az{\xC3\x89\xC4\xB0\x80\xFF", asciiLowered(upper));
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool capital = b >= 'A' && b <= 'Z';
    const bool small = b >= 'a' && b <= 'z';
    EXPECT_EQ(capital ? char(b + 32) : c, asciiLower(c)) << b;
    EXPECT_EQ(small ? char(b - 32) : c, asciiUpper(c)) << b;
  }
}

TEST(AsciiCase, ComparesWithoutCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
    bool starts;  // a starts with b
    bool ends;    // a ends with b
  };
  const Case cases[] = {
      {"MIME", "mime", true, true, true},
      {"Mailto:x", "MAILTO:", false, true, false},
      {"report.MSG", ".msg", false, false, true},
      {"msg", ".msg", false, false, false},
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false, false, false},
      {"", "", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(c.equal, equalsIgnoringAsciiCase(c.a, c.b));
    EXPECT_EQ(c.starts, startsWithIgnoringAsciiCase(c.a, c.b));
    EXPECT_EQ(c.ends, endsWithIgnoringAsciiCase(c.a, c.b));
  }
}

TEST(HexDigitValue, ReadsBothCasesAndRefusesTheBytesAround) {
  const std::string digits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const std::size_t at = digits.find(asciiLower(c));
    const int expected = at != std::string::npos ? int(at) : -1;
    EXPECT_EQ(expected, hexDigitValue(c)) << b;
  }
}

}  // namespace
}  // namespace kivmsg
