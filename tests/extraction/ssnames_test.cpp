#include "extraction/ssnames.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string nameOf(const char* streamName) {
  const char* name = getSSName(streamName);
  return name == nullptr ? "(null)" : name;
}

TEST(SSNames, ClassifiesNameAndType) {
  struct Case {
    const char* streamName;
    const char* name;
    int type;
  };
  const Case cases[] = {
      {"__substg1.0_0037001F", "SS_OUTLOOK_SUBJECT", 31},
      {"__substg1.0_0037001E", "SS_OUTLOOK_SUBJECT", 30},
      {"__substg1.0_10130102", "SS_OUTLOOK_HTML_BODY", 258},
      {"__substg1.0_1013001F", "SS_OUTLOOK_HTML_BODY", 31},
      {"__substg1.0_3701000D", "SS_OUTLOOK_ATTACH_DATA_BIN", 13},
      // A multi-valued type is not one of the four.
      {"__substg1.0_0E04101F", "SS_OUTLOOK_TO", -1},
      // Case-sensitive: lower-case hexadecimal matches nothing.
      {"__substg1.0_0e04001f", "(null)", -1},
      // Characters after position 19 are ignored.
      {"__substg1.0_0037001F-00000001", "SS_OUTLOOK_SUBJECT", 31},
      {"__recip_version1.0_#00000000", "(null)", -1},
      {"__attach_version1.0_#00000000", "(null)", -1},
      {"__properties_version1.0", "(null)", -1},
      {"__nameid_version1.0", "(null)", -1},
      // The prefix is never examined.
      {"XXXXXXXXXXXX0037001F", "SS_OUTLOOK_SUBJECT", 31},
      // A name ending inside a field yields a shorter field.
      {"__substg1.0_3704", "SS_ATTACH_LONG_FILENAME", -1},
      {"__substg1.0_370", "(null)", -1},
      {"__substg1.0_3704001", "SS_ATTACH_LONG_FILENAME", -1},
      {"__substg1.0_", "(null)", -1},
      {"Root Entry", "(null)", -1},
      {"", "(null)", -1},
      {"x", "(null)", -1},
      // The type is classified on its own, table row or not.
      {"__substg1.0_FFFF0102", "(null)", 258},
      {"__substg1.0_0000000D", "(null)", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.streamName);
    EXPECT_EQ(c.name, nameOf(c.streamName));
    EXPECT_EQ(c.type, getSSType(c.streamName));
  }
}

TEST(SSNames, EveryRowIsFoundByItsIdentifier) {
  for (const SSName& row : ssNames) {
    const std::string streamName =
        std::string("__substg1.0_") + row.id + "001F";
    SCOPED_TRACE(streamName);
    EXPECT_EQ(row.name, getSSName(streamName.c_str()));
    EXPECT_EQ(&row, findSSName(streamName.c_str()));
    // The lookup compares four bytes: every identifier has four, and no
    // two rows share one.
    EXPECT_EQ(4u, std::strlen(row.id));
    for (const SSName& other : ssNames) {
      EXPECT_TRUE(&other == &row || std::strcmp(other.id, row.id) != 0)
          << other.name;
    }
  }
}

TEST(SSNames, ShortNamesAreNotReadPastTheirEnd) {
  // Each name sits at the end of an exactly sized heap buffer, so a read
  // past the terminator shows up under the address sanitizer.
  for (std::size_t length = 0; length <= 20; ++length) {
    const std::string full = "__substg1.0_0037001F";
    std::vector<char> name(length + 1, '\0');
    std::memcpy(name.data(), full.data(), length);
    SCOPED_TRACE(length);
    EXPECT_EQ(length >= 16 ? "SS_OUTLOOK_SUBJECT" : "(null)",
              nameOf(name.data()));
    EXPECT_EQ(length == 20 ? 31 : -1, getSSType(name.data()));
  }
}

TEST(SSNames, TypeCodePredicates) {
  struct Case {
    int code;
    bool text, ascii, unicode, binary, directory;
  };
  const Case cases[] = {
      {31, true, false, true, false, false},
      {30, true, true, false, false, false},
      {258, false, false, false, true, false},
      {13, false, false, false, false, true},
      {-1, false, false, false, false, false},
      {0, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.text, isTextType(c.code));
    EXPECT_EQ(c.ascii, isASCII(c.code));
    EXPECT_EQ(c.unicode, isUnicode(c.code));
    EXPECT_EQ(c.binary, isBinary(c.code));
    EXPECT_EQ(c.directory, isDirectory(c.code));
  }
}

TEST(SSNamesSubstr, CopiesAFieldAndStopsAtTheTerminator) {
  struct Case {
    const char* src;
    int from;
    int count;
    const char* expected;
  };
  const Case cases[] = {
      {"abcdefgh", 2, 4, "cdef"}, {"abcdefgh", 6, 4, "gh"},
      {"abcdefgh", 8, 4, ""},     {"abcdefgh", 12, 4, ""},
      {"abcdefgh", 0, 0, ""},     {"", 0, 4, ""},
      {"ab", 1, 4, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.src) + " from " + std::to_string(c.from));
    // A filled buffer shows that the terminator is written.
    char dest[8];
    std::memset(dest, 'X', sizeof dest);
    substr(dest, c.src, c.from, c.count);
    EXPECT_STREQ(c.expected, dest);
  }
}

}  // namespace
