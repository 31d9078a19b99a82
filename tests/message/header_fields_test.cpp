// Transport headers as writers and senders really spell them: fields found
// by name past folds and a first line that is no field, address lists with
// every form of mailbox, dates in the current and the obsolete forms.

#include "message/header_fields.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message/limits.h"

namespace kivmsg {
namespace {

TEST(HeaderFieldValues, UnfoldsEachFieldOfTheNameInAnyCase) {
  const std::string headers =
      "Microsoft Mail Internet Headers Version 2.0\r\n"
      "Received: from a\r\n\tby b\r\n"
      "to: Ann <a@x.org>,\r\n Bob <b@x.org>\r\n"
      "X-To: not@this.org\r\n"
      "TO : c@x.org\n"
      "Subject: s\r\n"
      "\r\n"
      "To: after@the.end\r\n";
  EXPECT_EQ(
      (std::vector<std::string>{"Ann <a@x.org>, Bob <b@x.org>", "c@x.org"}),
      headerFieldValues(headers, "To"));
  EXPECT_EQ((std::vector<std::string>{"from a\tby b"}),
            headerFieldValues(headers, "received"));
  EXPECT_TRUE(headerFieldValues(headers, "Cc").empty());
  EXPECT_TRUE(headerFieldValues("", "To").empty());
  // A fold with nothing before it belongs to no field.
  EXPECT_TRUE(headerFieldValues(" To: a@x.org\r\n", "To").empty());
}

TEST(ParseAddressList, ReadsEveryFormOfMailbox) {
  struct Case {
    const char* value;
    std::vector<Mailbox> expected;
  };
  const Case cases[] = {
      {"martin.oberzalek@salomon.at", {{"", "martin.oberzalek@salomon.at"}}},
      {"\"UCI KINOWELT\" <newsletter@uci-kinowelt.info>",
       {{"UCI KINOWELT", "newsletter@uci-kinowelt.info"}}},
      {"Ann  Lee <a@x.org>, \"Lee, Bob\" <b@x.org>",
       {{"Ann Lee", "a@x.org"}, {"Lee, Bob", "b@x.org"}}},
      {"a@x.org (Ann Lee)", {{"Ann Lee", "a@x.org"}}},
      {"Ann (the boss) <a@x.org>", {{"Ann", "a@x.org"}}},
      {"<a@x.org>", {{"", "a@x.org"}}},
      {"Route <@relay.org:a@x.org>", {{"Route", "a@x.org"}}},
      {"\"Quote \\\" inside\" <q@x.org>", {{"Quote \" inside", "q@x.org"}}},
      {"=?ISO-8859-1?Q?Oberzalek_M=E4rtin?= <m@x.org>",
       {{"Oberzalek M\xC3\xA4rtin", "m@x.org"}}},
      {"\"=?ISO-8859-15?b?TCdUVVIgUG9zdA==?=\" <neues@lturpost.de>",
       {{"L'TUR Post", "neues@lturpost.de"}}},
      {"Team: a@x.org, Bob <b@x.org>;, c@x.org",
       {{"", "a@x.org"}, {"Bob", "b@x.org"}, {"", "c@x.org"}}},
      {"undisclosed-recipients:;", {}},
      // A display name alone (Exchange writes these): a mailbox without an
      // address, so that a reader knows the field names someone.
      {"\"Sven Sielenkemper\"", {{"Sven Sielenkemper", ""}}},
      {"", {}},
      {" , ,, ", {}},
      // Unclosed quotes, brackets and comments end where the text does.
      {"\"Ann <a@x.org>", {{"Ann <a@x.org>", ""}}},
      {"Ann <a@x.org", {{"Ann", "a@x.org"}}},
      {"a@x.org (Ann (nested", {{"Ann (nested", "a@x.org"}}},
      // A stray close of a comment ends nothing, and nothing stops at it.
      {"Ann) <a@x.org>", {{"Ann", "a@x.org"}}},
      {")", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::vector<Mailbox> got = parseAddressList(c.value);
    ASSERT_EQ(c.expected.size(), got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(c.expected[i].name, got[i].name) << i;
      EXPECT_EQ(c.expected[i].address, got[i].address) << i;
    }
  }
}

TEST(ParseAddressList, StopsAtItsLimitOnAHostileList) {
  std::string value;
  for (std::size_t i = 0; i < kMaxHeaderMailboxes + 10; ++i) {
    value += "a@x.org,";
  }
  EXPECT_EQ(kMaxHeaderMailboxes, parseAddressList(value).size());
  // Deep comments are counted, not recursed into.
  EXPECT_TRUE(parseAddressList(std::string(1 << 20, '(')).empty());
  // Starts of encoded words without an end are each given up at once.
  std::string starts;
  while (starts.size() < (2u << 20)) {
    starts += "=?a?q?b";
  }
  EXPECT_EQ(1u, parseAddressList(starts + "?= <a@x.org>").size());
}

TEST(DecodeEncodedWords, DecodesKnownCharsetsAndKeepsTheRest) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"=?utf-8?B?w6Rw?=", "\xC3\xA4p"},
      {"=?UTF-8?q?a_b=3Dc?=", "a b=c"},
      {"=?utf-8?q?a?= =?utf-8?q?b?=", "ab"},  // the space between is none
      {"=?utf-8?q?a?= b", "a b"},
      {"=?windows-1252?q?=80?=", "\xE2\x82\xAC"},
      {"=?iso-8859-2?q?=B1?=", "\xC4\x85"},
      {"=?utf-8*en?q?lang?=", "lang"},
      {"=?x-unknown?q?a?=", "=?x-unknown?q?a?="},
      {"=?utf-8?x?a?=", "=?utf-8?x?a?="},
      {"=?utf-8?q?bad=Z?=", "=?utf-8?q?bad=Z?="},
      {"=?utf-8?b?***?=", "=?utf-8?b?***?="},
      {"=?utf-8?q?open", "=?utf-8?q?open"},
      {"plain", "plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, decodeEncodedWords(c.text));
  }
}

TEST(IsAddrSpec, TellsAnInternetAddressFromAnX500Path) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"pstreadertests@outlook.com", true},
      {"first.last+tag@mail.example.org", true},
      {"\"odd local\"@example.org", true},
      {"jos\xC3\xA9@example.org", true},
      {"/o=hostedservice2/ou=first administrative group/cn=recipients/"
       "cn=kevin.roast@ben",
       false},
      {"/o=Org/cn=a@b.org", false},
      {"kevin.roast@ben", false},  // no dotted domain
      {"a@b..org", false},
      {"a@-b.org", false},
      {"a.@b.org", false},
      {"a b@c.org", false},
      {"@b.org", false},
      {"a@", false},
      {"Unknown", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, isAddrSpec(c.text));
  }
}

TEST(ParseHeaderDate, ReadsCurrentAndObsoleteForms) {
  // Seconds since 1970 of each, as a reference reader gives them.
  struct Case {
    const char* text;
    std::int64_t unixSeconds;
  };
  const Case cases[] = {
      {"Thu, 02 Jun 2011 07:45:10 +0200", 1306993510},
      {"2 Jun 2011 07:45:10 +0200", 1306993510},
      {"Sun, 28 Nov 2010 11:13:07 +0100 (CET)", 1290939187},
      {"Mon, 16 Aug 1999 11:23:16 -0000", 934802596},
      {"Wed, 28 Feb 2018 00:00:00 +0100 (CET)", 1519772400},
      {"Tue, 29 Feb 2000 12:00 GMT", 951825600},
      {"29 Feb 00 12:00:00 EST", 951843600},
      {"1 Jan 99 00:00:00 PDT", 915174000},
      {"Fri, 31 Dec 2100 23:59:59 +1400", 4133930399},
      {"1 Jan 1970 00:00:00 Z", 0},
      {"01 March 2024 09:30:00 +0000", 1709285400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Time> t = parseHeaderDate(c.text);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(c.unixSeconds * 10000000 + 116444736000000000, t->ticks);
  }
  for (const char* text : {"", "yesterday", "Thu, 32 Jun 2011 07:45:10 +0200",
                           "2 Foo 2011 07:45:10", "2 Jun 2011",
                           "2 Jun 2011 25:00", "2 Jun 1200 07:45:10 +0000"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseHeaderDate(text).has_value());
  }
}

}  // namespace
}  // namespace kivmsg
