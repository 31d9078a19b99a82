#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extraction/kivfunctions.h"

namespace {

// [dq] in the expected texts stands for one double-quote character.
std::string dq(std::string s) {
  for (std::size_t at = s.find("[dq]"); at != std::string::npos;
       at = s.find("[dq]", at)) {
    s.replace(at, 4, "\"");
  }
  return s;
}

KIVAddressData person(const std::string& name, const std::string& address) {
  KIVAddressData a;
  a.name = name;
  a.address = address;
  return a;
}

TEST(TranslateAddresses, BuildsTheToListFromTheDisplayList) {
  struct Case {
    const char* what;
    std::string displayTo;
    std::vector<KIVAddressData> recipients;
    std::string before;  // toText before the call
    std::string expected;
  };
  const Case cases[] = {
      {"two named recipients",
       "Ann; Bob",
       {person("Ann", "addrA"), person("Bob", "addrB")},
       "",
       "[dq]Ann[dq] <addrA>, [dq]Bob[dq] <addrB>"},
      {"an empty name is never listed, even first",
       "Ann",
       {person("", "addrX"), person("Ann", "addrA")},
       "",
       "[dq]Ann[dq] <addrA>"},
      {"Ann is skipped after Anna",
       "Anna; Ann",
       {person("Anna", "a1"), person("Ann", "a2")},
       "",
       "[dq]Anna[dq] <a1>"},
      {"Ann before Anna: both",
       "Anna; Ann",
       {person("Ann", "a2"), person("Anna", "a1")},
       "",
       "[dq]Ann[dq] <a2>, [dq]Anna[dq] <a1>"},
      {"a name found inside a longer name",
       "Anna Smith",
       {person("Ann", "a2")},
       "",
       "[dq]Ann[dq] <a2>"},
      {"a name not in the list", "Bob", {person("Ann", "a")}, "", ""},
      {"the same name twice: the first only",
       "Ann",
       {person("Ann", "first"), person("Ann", "second")},
       "",
       "[dq]Ann[dq] <first>"},
      {"a name holding < gives the address alone",
       "Ann <x>",
       {person("Ann <x>", "addrA")},
       "",
       "<addrA>"},
      {"an address holding < is taken as it is",
       "Bob",
       {person("Bob", "Bob <addrB>")},
       "",
       "[dq]Bob[dq] Bob <addrB>"},
      {"a name without an address ends in a space",
       "Bob",
       {person("Bob", "")},
       "",
       "[dq]Bob[dq] "},
      {"an empty entry after another leaves the separator",
       "Ann; <Y>; Bob",
       {person("Ann", "a"), person("<Y>", ""), person("Bob", "b")},
       "",
       "[dq]Ann[dq] <a>, , [dq]Bob[dq] <b>"},
      {"an empty entry first leaves no trace",
       "<Y>; Bob",
       {person("<Y>", ""), person("Bob", "b")},
       "",
       "[dq]Bob[dq] <b>"},
      {"an empty display list adds nothing",
       "",
       {person("Ann", "a")},
       "kept",
       "kept"},
      {"an earlier text is extended, its names skipped",
       "Ann; Bob",
       {person("Ann", "a"), person("Bob", "b")},
       "[dq]Ann[dq] <old>",
       "[dq]Ann[dq] <old>, [dq]Bob[dq] <b>"},
      {"case-sensitive", "ann", {person("Ann", "a")}, "", ""},
      // An 8-bit name keeps the zero byte its stream ends in.
      {"a final zero byte prevents the match",
       "Ann; Bob",
       {person(std::string("Ann\0", 4), "a")},
       "",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KIVData record;
    record.displayTo = c.displayTo;
    record.recipients = c.recipients;
    record.toText = dq(c.before);
    translateaddresses(record);
    EXPECT_EQ(dq(c.expected), record.toText);
    EXPECT_EQ("", record.ccText);
  }
}

TEST(TranslateAddresses, BuildsCcIndependentlyAndTheSender) {
  KIVData record;
  record.displayTo = "Ann";
  record.displayCc = "Ann; Bob";
  record.recipients = {person("Ann", "a"), person("Bob", "b")};
  record.sender = person("Carol", "addrC");
  record.fromText = "old";
  translateaddresses(record);
  // A name in both lists enters both texts.
  EXPECT_EQ(dq("[dq]Ann[dq] <a>"), record.toText);
  EXPECT_EQ(dq("[dq]Ann[dq] <a>, [dq]Bob[dq] <b>"), record.ccText);
  EXPECT_EQ(dq("[dq]Carol[dq] <addrC>"), record.fromText);

  // The sender is replaced, even by nothing; the lists are extended.
  record.sender = KIVAddressData();
  translateaddresses(record);
  EXPECT_EQ("", record.fromText);
  EXPECT_EQ(dq("[dq]Ann[dq] <a>"), record.toText);
}

TEST(TranslateAddresses, SenderDisplayForms) {
  struct Case {
    KIVAddressData sender;
    std::string expected;
  };
  const Case cases[] = {
      {person("Carol", "addrC"), "[dq]Carol[dq] <addrC>"},
      {person("", "addrC"), "<addrC>"},
      {person("Carol", ""), "[dq]Carol[dq] "},
      {person("Carol <c>", ""), ""},
      {person("Carol <c>", "c@x"), "<c@x>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    KIVData record;
    record.sender = c.sender;
    translateaddresses(record);
    EXPECT_EQ(dq(c.expected), record.fromText);
  }
}

TEST(TranslateAddresses, SearchesUtf16TextsByteWise) {
  const std::string ann("A\0n\0n\0", 6);
  const std::string addr("a\0@\0", 4);
  const std::string bob("B\0o\0b\0", 6);
  KIVData record;
  record.displayTo = ann + std::string(";\0 \0", 4) + bob;
  record.recipients = {person(ann, addr), person(bob, "")};
  translateaddresses(record);
  const std::string expected =
      "\"" + ann + "\" <" + addr + ">, \"" + bob + "\" ";
  EXPECT_EQ(expected, record.toText);
}

}  // namespace
