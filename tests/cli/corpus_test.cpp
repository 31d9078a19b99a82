// The tool on the real messages of the corpus: the listing equals the
// recorded one, every message converts to JSON with valid UTF-8, every RTF
// body decompresses with its CRC, and extraction stays in its folder.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/listing.h"
#include "cli/message_json.h"
#include "kivmsg/message.h"
#include "message/textcodec.h"
#include "tests/cli/test_util.h"

namespace kivcli {
namespace {

namespace fs = std::filesystem;

class Corpus : public ::testing::Test {
 protected:
  void SetUp() override {
    files = clitest::corpusFiles();
    if (files.empty()) {
      GTEST_SKIP() << "no corpus at " << KIVMSG_CORPUS_DIR
                   << "/msg (set KIVMSG_CORPUS_DIR)";
    }
  }
  std::vector<std::string> files;
};

std::map<std::string, nlohmann::json> expectedStreams() {
  std::map<std::string, nlohmann::json> byFile;
  std::ifstream in(std::string(KIVMSG_CORPUS_DIR) + "/expected.jsonl");
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json j = nlohmann::json::parse(line);
    byFile[j["file"].get<std::string>()] = j["streams"];
  }
  return byFile;
}

TEST_F(Corpus, ListingEqualsTheRecordedStreams) {
  const auto expected = expectedStreams();
  ASSERT_EQ(files.size(), expected.size());
  for (const std::string& file : files) {
    const std::string name = fs::path(file).filename().string();
    SCOPED_TRACE(name);
    SSFUNCTIONS::Storage storage(file);
    ASSERT_TRUE(storage.open());
    EXPECT_EQ(expected.at(name), listingJson(listStorage(storage)));
  }
  // And once through the program itself.
  const clitest::Run run =
      clitest::runProgram("ls --json " + clitest::shellQuote(files.front()));
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(expected.at(fs::path(files.front()).filename().string()),
            nlohmann::json::parse(run.out));
}

TEST_F(Corpus, EveryMessageConvertsToJsonWithValidUtf8) {
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const kivmsg::LoadResult loaded = kivmsg::load(file);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const kivmsg::Message& m = *loaded.message;
    EXPECT_TRUE(kivmsg::isValidUtf8(m.subject));
    EXPECT_TRUE(kivmsg::isValidUtf8(m.sender.name));
    EXPECT_TRUE(kivmsg::isValidUtf8(m.sender.address));
    for (const kivmsg::Attachment& a : m.attachments) {
      EXPECT_TRUE(kivmsg::isValidUtf8(a.fileName()));
      EXPECT_TRUE(kivmsg::isValidUtf8(a.mimeTag));
    }
    for (const kivmsg::Recipient& r : m.recipients) {
      EXPECT_TRUE(kivmsg::isValidUtf8(r.address.name));
    }
    EXPECT_TRUE(kivmsg::isValidUtf8(m.textBody));
    EXPECT_TRUE(kivmsg::isValidUtf8(m.htmlBody));
    const nlohmann::json j =
        nlohmann::json::parse(jsonLine(fileJson(file, m, JsonOptions{true})));
    EXPECT_TRUE(j["ok"].get<bool>());
    EXPECT_EQ(m.subject, j["subject"]);
    EXPECT_EQ(m.attachments.size(), j["attachments"].size());
  }
}

TEST_F(Corpus, ProgramConvertsAllFilesInOrderOnManyThreads) {
  std::string arguments = "json --jobs 4";
  for (const std::string& file : files) {
    arguments += " " + clitest::shellQuote(file);
  }
  const clitest::Run run = clitest::runProgram(arguments);
  EXPECT_EQ(0, run.status) << run.err;
  std::istringstream in(run.out);
  std::size_t i = 0;
  for (std::string line; std::getline(in, line); ++i) {
    ASSERT_LT(i, files.size());
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(files[i], j["file"]);
    EXPECT_TRUE(j["ok"].get<bool>());
  }
  EXPECT_EQ(files.size(), i);
  // Walk diagnostics, if any, went to standard error only.
  EXPECT_EQ(std::string::npos, run.out.find("Visiting"));
}

TEST_F(Corpus, EveryRtfBodyDecompressesWithItsCrc) {
  std::size_t bodies = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const kivmsg::LoadResult loaded = kivmsg::load(file);
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    if (loaded.message->rtfCompressed.empty()) {
      continue;
    }
    ++bodies;
    const kivmsg::RtfResult rtf = loaded.message->rtf();
    EXPECT_EQ(kivmsg::RtfResult::Ok, rtf.status) << describe(rtf.status);
    EXPECT_EQ("{\\rtf", std::string(rtf.rtf.begin(),
                                    rtf.rtf.begin() + std::min<std::size_t>(
                                                          5, rtf.rtf.size())));
  }
  EXPECT_GT(bodies, 50u);
}

TEST_F(Corpus, ExtractWritesEveryAttachmentInsideTheFolder) {
  clitest::TempDir out;
  std::string arguments = "extract -o " + clitest::shellQuote(out.path);
  for (const std::string& file : files) {
    arguments += " " + clitest::shellQuote(file);
  }
  const clitest::Run run = clitest::runProgram(arguments);
  EXPECT_EQ(0, run.status) << run.err;
  const fs::path root = fs::canonical(out.path);
  std::set<fs::path> written;
  std::istringstream in(run.out);
  for (std::string line; std::getline(in, line);) {
    // Several messages: each path is followed by the one it came from.
    const std::size_t tab = line.find('\t');
    ASSERT_NE(std::string::npos, tab) << line;
    const fs::path path = fs::canonical(line.substr(0, tab));
    // Inside the folder, in it or in a folder of an embedded message.
    const fs::path relative = path.lexically_relative(root);
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << line;
    EXPECT_TRUE(fs::is_regular_file(path)) << line;
    EXPECT_NE(files.end(),
              std::find(files.begin(), files.end(), line.substr(tab + 1)))
        << line;
    written.insert(path);
  }
  std::size_t regular = 0;
  for (const auto& e : fs::recursive_directory_iterator(out.path)) {
    if (e.is_directory()) {
      // Made for an embedded message's attachments, never left empty.
      EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
      continue;
    }
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    EXPECT_EQ(1u, written.count(fs::canonical(e.path()))) << e.path();
    ++regular;
  }
  EXPECT_EQ(written.size(), regular);
  EXPECT_GT(regular, 50u);
  // Embedded messages are not written as files, and each one says so.
  std::size_t embedded = 0;
  for (const std::string& file : files) {
    const kivmsg::LoadResult loaded = kivmsg::load(file);
    ASSERT_TRUE(loaded.ok());
    for (const kivmsg::Attachment& a : loaded.message->attachments) {
      embedded += a.message ? 1 : 0;
    }
  }
  std::size_t skipped = 0;
  for (std::size_t at = run.err.find("is an embedded message: skipped");
       at != std::string::npos;
       at = run.err.find("is an embedded message: skipped", at + 1)) {
    ++skipped;
  }
  EXPECT_GE(skipped, embedded);
  EXPECT_GT(embedded, 10u);
}

}  // namespace
}  // namespace kivcli
