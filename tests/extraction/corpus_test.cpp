// Every real message of the shared corpus, walked and addressed, must give
// what its recorded expectations say the module publishes: the record's
// bytes plus the zero bytes that publication adds.

#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/sha256.h"
#include "container/ssfunctions.h"
#include "extraction/kivfunctions.h"

namespace {

const std::string kCorpusDir = KIVMSG_CORPUS_DIR;

nlohmann::json digest(const std::string& bytes, std::size_t zeros = 0) {
  const std::string published = bytes + std::string(zeros, '\0');
  return {{"len", published.size()},
          {"sha256", kivcommon::sha256Hex(published.data(), published.size())}};
}

nlohmann::json digest(const std::vector<unsigned char>& bytes,
                      std::size_t zeros) {
  return digest(std::string(bytes.begin(), bytes.end()), zeros);
}

// The expectations write each byte as one character U+0000 to U+00FF; the
// parser hands them over as UTF-8.
std::string latin1(const std::string& utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xC0 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x03) << 6) |
                               (static_cast<unsigned char>(utf8[++i]) & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool exists(const std::string& path) {
  std::ifstream in(path);
  return in.good();
}

TEST(Corpus, EveryMessagePublishesWhatIsExpected) {
  const std::string expectedPath = kCorpusDir + "/expected.jsonl";
  if (!exists(expectedPath)) {
    GTEST_SKIP() << "no corpus at " << kCorpusDir << " (set KIVMSG_CORPUS_DIR)";
  }
  std::ifstream lines(expectedPath);
  std::string line;
  int files = 0;
  std::ostream* saved = visitOutput();
  while (std::getline(lines, line)) {
    if (line.empty()) {
      continue;
    }
    const nlohmann::json expected = nlohmann::json::parse(line);
    const std::string file = expected["file"];
    SCOPED_TRACE(file);
    ++files;

    SSFUNCTIONS::Storage storage(kCorpusDir + "/msg/" + file);
    ASSERT_EQ(expected["result"] == 1, storage.open());
    KIVData record;
    std::ostringstream visiting;
    setVisitOutput(&visiting);
    visit(0, &storage, "/", record);
    setVisitOutput(saved);
    translateaddresses(record);

    const std::map<std::string, nlohmann::json> actual = {
        {"mTextBody", digest(record.textBody)},
        {"mHTMLBody", digest(record.htmlBody, 2)},
        {"mRTFBody", digest(record.rtfBody, 2)},
        {"mSubject", digest(record.subject)},
        {"mSMTPHeaders", digest(record.smtpHeaders)},
        {"mFrom", digest(record.fromText)},
        {"mTo", digest(record.toText)},
        {"mCC", digest(record.ccText)},
        {"mUUID", digest(record.uuid)},
    };
    for (const auto& property : actual) {
      EXPECT_EQ(expected[property.first], property.second) << property.first;
    }
    EXPECT_TRUE(expected["mStatus"].is_null());
    EXPECT_EQ(expected["count"], record.attachments.size());
    const nlohmann::json& attachments = expected["attachments"];
    ASSERT_EQ(attachments.size(), record.attachments.size());
    for (std::size_t i = 0; i < record.attachments.size(); ++i) {
      SCOPED_TRACE("attachment " + std::to_string(i));
      const KIVAttachmentData& a = record.attachments[i];
      EXPECT_EQ(attachments[i]["name"], digest(a.fileName, 1));
      EXPECT_EQ(attachments[i]["mime"], digest(a.mimeTag, 1));
      EXPECT_EQ(attachments[i]["data"], digest(a.data, 1));
    }
    EXPECT_EQ(latin1(expected["visiting"]), visiting.str());
    EXPECT_EQ("", record.parseError);
  }
  std::size_t messages = 0;
  if (DIR* dir = opendir((kCorpusDir + "/msg").c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) {
        ++messages;
      }
    }
    closedir(dir);
  }
  // Each message in the folder has its line of expectations.
  EXPECT_EQ(messages, std::size_t(files));
}

}  // namespace
