// The address step searches with an automaton over all recipient names; the
// rule it must keep is the plain substring test, written out here as the
// reference. Small alphabets make names overlap, nest and straddle entries.

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "extraction/kivfunctions.h"

namespace {

std::string displayForm(const KIVAddressData& a) {
  std::string out;
  if (!a.name.empty() && a.name.find('<') == std::string::npos) {
    out += '"' + a.name + "\" ";
  }
  if (!a.address.empty()) {
    out += a.address.find('<') != std::string::npos ? a.address
                                                    : "<" + a.address + ">";
  }
  return out;
}

void referenceList(const std::string& list,
                   const std::vector<KIVAddressData>& recipients,
                   std::string& out) {
  if (list.empty()) {
    return;
  }
  for (const KIVAddressData& r : recipients) {
    if (list.find(r.name) == std::string::npos ||
        out.find(r.name) != std::string::npos) {
      continue;
    }
    if (!out.empty()) {
      out += ", ";
    }
    out += displayForm(r);
  }
}

class Random {
 public:
  explicit Random(std::uint64_t seed) : x(seed) {}
  std::uint32_t below(std::uint32_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<std::uint32_t>(x % n);
  }
  std::string text(const std::string& alphabet, std::uint32_t maxLength) {
    std::string s(below(maxLength + 1), ' ');
    for (char& c : s) {
      c = alphabet[below(static_cast<std::uint32_t>(alphabet.size()))];
    }
    return s;
  }

 private:
  std::uint64_t x;
};

TEST(TranslateAddressesSearch, AgreesWithPlainSubstringSearches) {
  Random random(20240601);
  // Zero bytes and quotes too: texts are bytes, and punctuation the step
  // adds can complete a name.
  const std::string nameBytes = std::string("ab\"<, ") + '\0';
  for (int trial = 0; trial < 3000; ++trial) {
    SCOPED_TRACE(trial);
    KIVData record;
    const std::uint32_t count = random.below(14);
    for (std::uint32_t i = 0; i < count; ++i) {
      KIVAddressData r;
      r.name = random.text(nameBytes, 5);
      r.address = random.text("ab<", 3);
      record.recipients.push_back(r);
    }
    record.displayTo = random.text(nameBytes, 24);
    record.displayCc = random.text(nameBytes, 24);
    record.toText = random.below(4) == 0 ? random.text(nameBytes, 8) : "";
    record.ccText = random.below(4) == 0 ? random.text(nameBytes, 8) : "";
    std::string to = record.toText;
    std::string cc = record.ccText;
    referenceList(record.displayTo, record.recipients, to);
    referenceList(record.displayCc, record.recipients, cc);

    translateaddresses(record);
    EXPECT_EQ(to, record.toText);
    EXPECT_EQ(cc, record.ccText);
  }
}

TEST(TranslateAddressesSearch, ManyRecipientsSharingPrefixes) {
  // Names that are prefixes, suffixes and infixes of each other, in
  // numbers that give the automaton deep failure chains.
  KIVData record;
  std::string list;
  for (int i = 0; i < 400; ++i) {
    KIVAddressData r;
    r.name = std::string(1 + i % 7, 'a') + std::to_string(i % 13) +
             std::string(i % 3, 'a');
    r.address = "x" + std::to_string(i);
    record.recipients.push_back(r);
    if (i % 5 != 0) {
      list += r.name + ";";
    }
  }
  record.displayTo = list;
  record.displayCc = list.substr(list.size() / 2);
  std::string to;
  std::string cc;
  referenceList(record.displayTo, record.recipients, to);
  referenceList(record.displayCc, record.recipients, cc);
  translateaddresses(record);
  EXPECT_EQ(to, record.toText);
  EXPECT_EQ(cc, record.ccText);
}

TEST(ChooseListed, AgreesWithPlainSubstringSearchesForAnyDisplayForm) {
  // The tool formats entries its own way; the choice must still be the
  // plain rule on the text those entries build.
  Random random(20241222);
  const std::string nameBytes = std::string("ab\"<, ") + '\0';
  for (int trial = 0; trial < 2000; ++trial) {
    SCOPED_TRACE(trial);
    std::vector<KIVAddressData> records(random.below(14));
    std::vector<std::string> forms;
    for (KIVAddressData& r : records) {
      r.name = random.text(nameBytes, 5);
      forms.push_back(random.text(nameBytes, 6) + r.name);
    }
    const std::string list = random.text(nameBytes, 24);
    std::vector<std::size_t> expected;
    std::string built;
    for (std::size_t i = 0; !list.empty() && i < records.size(); ++i) {
      const std::string& name = records[i].name;
      if (list.find(name) == std::string::npos ||
          built.find(name) != std::string::npos) {
        continue;
      }
      built += built.empty() ? forms[i] : ", " + forms[i];
      expected.push_back(i);
    }
    EXPECT_EQ(expected, chooseListed(list, records,
                                     [&](std::size_t i) { return forms[i]; }));
  }
}

}  // namespace
