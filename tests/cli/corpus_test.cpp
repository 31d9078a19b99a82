// The tool on the real messages of the corpus: the listing equals the
// recorded one, every message converts to JSON with valid UTF-8, every RTF
// body decompresses with its CRC, and extraction stays in its folder.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/listing.h"
#include "common/base64.h"
#include "extraction/kivdata.h"
#include "extraction/kivfunctions.h"
#include "kivmsg/message.h"
#include "message/code_page_rules.h"
#include "message/textcodec.h"
#include "reader/message_json.h"
#include "tests/cli/props_format.h"
#include "tests/cli/test_util.h"

namespace kivcli {
namespace {

using kivcommon::base64Encode;
using kivreader::fileJsonLine;
using kivreader::JsonOptions;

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
    nlohmann::json listing = nlohmann::json::array();
    listStorage(storage, [&](const ListRow& row) {
      listing.push_back(listingRowJson(row));
      return true;
    });
    EXPECT_EQ(expected.at(name), listing);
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
    std::vector<kivreader::Warning> met;
    const nlohmann::json j =
        nlohmann::json::parse(fileJsonLine(file, m, JsonOptions{true}, met));
    EXPECT_TRUE(met.empty());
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
  // Each embedded message, nested ones too, is written as a .eml that
  // Python's email parser reads without a defect, under its own subject.
  std::multiset<std::string> subjects;
  const std::function<void(const kivmsg::Message&)> collect =
      [&](const kivmsg::Message& m) {
        for (const kivmsg::Attachment& a : m.attachments) {
          if (a.message) {
            subjects.insert(a.message->subject);
            collect(*a.message);
          }
        }
      };
  for (const std::string& file : files) {
    const kivmsg::LoadResult loaded = kivmsg::load(file);
    ASSERT_TRUE(loaded.ok());
    collect(*loaded.message);
  }
  EXPECT_GT(subjects.size(), 10u);
  const std::string command =
      "/usr/bin/python3 -c " +
      clitest::shellQuote(
          "import email, email.policy, pathlib, sys\n"
          "for p in sorted(pathlib.Path(sys.argv[1]).rglob('*.eml')):\n"
          "    m = email.message_from_bytes(p.read_bytes(),\n"
          "                                 policy=email.policy.default)\n"
          "    bad = [d for part in m.walk() for d in part.defects]\n"
          "    if bad:\n"
          "        print('DEFECT', p, bad, file=sys.stderr)\n"
          "    print(' '.join(str(m['subject'] or '').split()))\n") +
      " " + clitest::shellQuote(out.path) + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string parsed;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    parsed.append(chunk, n);
  }
  EXPECT_EQ(0, ::pclose(pipe)) << parsed;
  EXPECT_EQ(std::string::npos, parsed.find("DEFECT")) << parsed;
  std::multiset<std::string> emlSubjects;
  std::istringstream lines(parsed);
  for (std::string line; std::getline(lines, line);) {
    emlSubjects.insert(line);
  }
  std::multiset<std::string> expected;
  for (const std::string& subject : subjects) {
    std::istringstream words(subject);
    std::string folded;
    for (std::string word; words >> word;) {
      folded += (folded.empty() ? "" : " ") + word;
    }
    expected.insert(folded);
  }
  EXPECT_EQ(expected, emlSubjects);
}

std::vector<nlohmann::json> linesOf(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// The text types (001F, 001E) and Binary each property id of one object
// is stored as, from its props --json properties.
using StoredTypes = std::map<std::string, std::set<std::string>>;
StoredTypes storedTypes(const nlohmann::json& properties) {
  StoredTypes types;
  for (const nlohmann::json& p : properties) {
    types[p["id"].get<std::string>()].insert(p["type"].get<std::string>());
  }
  return types;
}

// The walk's raw bytes of property `id` decoded as its stored type says,
// or null where the file holds it under two types (the walk's pick is
// then not the tool's to know).
nlohmann::json decodedLike(const StoredTypes& types, const std::string& id,
                           const std::string& raw, std::uint32_t codePage) {
  const auto at = types.find(id);
  const std::set<std::string> none;
  const std::set<std::string>& t = at != types.end() ? at->second : none;
  if (t.size() > 1) {
    return nullptr;
  }
  std::string text = t.count("001F") != 0
                         ? kivmsg::utf16leToUtf8(raw)
                         : kivmsg::decodeCodePage(codePage, raw);
  kivmsg::dropTrailingZeros(text);
  return text;
}

// Every attachment of a json message, those of embedded messages too,
// with the types of the props listing's same attachment and the code page
// of the message holding it.
struct HeldAttachment {
  const nlohmann::json* json;
  StoredTypes types;
  std::uint32_t codePage;
};
void flatten(const nlohmann::json& message, const nlohmann::json& props,
             std::vector<HeldAttachment>& out) {
  const nlohmann::json& attachments = message["attachments"];
  ASSERT_EQ(attachments.size(), props["attachments"].size());
  for (std::size_t i = 0; i < attachments.size(); ++i) {
    const nlohmann::json& a = attachments[i];
    const nlohmann::json& p = props["attachments"][i];
    out.push_back({&a, storedTypes(p["properties"]),
                   message["codePage"].get<std::uint32_t>()});
    ASSERT_EQ(a.contains("message"), p.contains("message"));
    if (a.contains("message")) {
      flatten(a["message"], p["message"], out);
    }
  }
}

// What the tool prints of each real message agrees with the module's walk
// of it, field by field, wherever the two read the same property by the
// same rule: texts decoded by their stored type, recipients and attachments
// paired (the walk lists them in directory order, an embedded message's
// attachments flat among the others). The walk's To and Cc texts follow
// the display lists, json's to and cc the recipient types: not compared.
TEST_F(Corpus, JsonAgreesWithTheModulesWalk) {
  std::string arguments;
  for (const std::string& file : files) {
    arguments += " " + clitest::shellQuote(file);
  }
  const clitest::Run json = clitest::runProgram("json --with-data" + arguments);
  const clitest::Run props = clitest::runProgram("props --json" + arguments);
  ASSERT_EQ(0, json.status) << json.err;
  ASSERT_EQ(0, props.status) << props.err;
  // Sound files: not a warning anywhere.
  EXPECT_TRUE(json.err.empty()) << json.err;
  EXPECT_TRUE(props.err.empty()) << props.err;
  const std::vector<nlohmann::json> messages = linesOf(json.out);
  const std::vector<nlohmann::json> listings = linesOf(props.out);
  ASSERT_EQ(files.size(), messages.size());
  ASSERT_EQ(files.size(), listings.size());
  setVisitOutput(nullptr);
  std::size_t attachmentsCompared = 0;
  for (std::size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f]);
    const nlohmann::json& j = messages[f];
    const nlohmann::json& p = listings[f];
    EXPECT_EQ(std::vector<std::string>(), clitest::propsFormatErrors(p));
    EXPECT_EQ(0u, j["warnings"].size()) << j["warnings"];
    SSFUNCTIONS::Storage storage(files[f]);
    ASSERT_TRUE(storage.open());
    KIVData record;
    visit(0, &storage, "/", record);
    ASSERT_TRUE(record.parseError.empty());

    const std::uint32_t cp = j["codePage"];
    const StoredTypes types = storedTypes(p["message"]["properties"]);
    const std::string html(record.htmlBody.begin(), record.htmlBody.end());
    const struct {
      const char* id;
      const std::string& raw;
      nlohmann::json printed;
    } fields[] = {
        {"0037", record.subject, j["subject"]},
        {"1000", record.textBody,
         j["bodySource"] == "stored" ? j["body"] : nlohmann::json("")},
        {"1013", html,
         j["htmlBodySource"] == "stored" ? j["htmlBody"] : nlohmann::json("")},
        {"0C1A", record.sender.name, j["from"]["name"]},
        {"0C1F", record.sender.address, j["from"]["address"]},
        {"0C1E", record.sender.addressType, j["from"]["addressType"]},
        {"1035", record.uuid, j["messageId"]},
        {"007D", record.smtpHeaders, j["headers"]},
        {"0E04", record.displayTo, j["displayTo"]},
        {"0E03", record.displayCc, j["displayCc"]},
    };
    // The bodies' bytes are in the internet code page where one is stored.
    const std::uint32_t internet = j["internetCodePage"].is_null()
                                       ? 0
                                       : j["internetCodePage"].get<unsigned>();
    const std::uint32_t htmlCp = kivmsg::isEightBitCodePage(internet)
                                     ? kivmsg::labelledCodePage(internet)
                                     : cp;
    const bool htmlBytes =
        types.count("1013") != 0 && types.at("1013").count("0102") != 0;
    for (const auto& field : fields) {
      const std::string id = field.id;
      const std::uint32_t fieldCp =
          id == "1013" && htmlBytes
              ? htmlCp
              : (id == "1000" || id == "1013"
                     ? kivmsg::textBodyCodePage(internet, cp)
                     : cp);
      const nlohmann::json expected =
          decodedLike(types, field.id, field.raw, fieldCp);
      if (!expected.is_null()) {
        EXPECT_EQ(expected, field.printed) << field.id;
      }
    }
    EXPECT_EQ(base64Encode(record.rtfBody.data(), record.rtfBody.size()),
              j["rtfCompressed"]);

    ASSERT_EQ(record.recipients.size(), j["recipients"].size());
    std::vector<bool> taken(record.recipients.size(), false);
    for (std::size_t i = 0; i < record.recipients.size(); ++i) {
      const StoredTypes rt =
          storedTypes(p["message"]["recipients"][i]["properties"]);
      const nlohmann::json& printed = j["recipients"][i];
      bool matched = false;
      for (std::size_t k = 0; k < record.recipients.size() && !matched; ++k) {
        const KIVAddressData& r = record.recipients[k];
        auto same = [&](const char* id, const std::string& raw,
                        const char* key) {
          const nlohmann::json d = decodedLike(rt, id, raw, cp);
          return d.is_null() || d == printed[key];
        };
        matched = !taken[k] && same("3001", r.name, "name") &&
                  same("3003", r.address, "address") &&
                  same("3002", r.addressType, "addressType");
        taken[k] = taken[k] || matched;
      }
      EXPECT_TRUE(matched) << printed;
    }

    std::vector<HeldAttachment> held;
    flatten(j, p["message"], held);
    std::vector<bool> used(held.size(), false);
    for (const KIVAttachmentData& r : record.attachments) {
      const std::string data = base64Encode(r.data.data(), r.data.size());
      bool matched = false;
      for (std::size_t i = 0; i < held.size() && !matched; ++i) {
        const HeldAttachment& h = held[i];
        const nlohmann::json& a = *h.json;
        const char* nameId = h.types.count("3707") != 0 ? "3707" : "3704";
        const nlohmann::json name =
            decodedLike(h.types, nameId, r.fileName, h.codePage);
        const nlohmann::json mime =
            decodedLike(h.types, "370E", r.mimeTag, h.codePage);
        matched = !used[i] && a.value("data", std::string()) == data &&
                  (name.is_null() || name == a["fileName"]) &&
                  (mime.is_null() || mime == a["mimeTag"]);
        used[i] = used[i] || matched;
      }
      EXPECT_TRUE(matched) << "no attachment printed is " << r.fileName;
      attachmentsCompared += matched;
    }
    EXPECT_EQ(record.attachments.size(), held.size());
  }
  EXPECT_GT(attachmentsCompared, 100u);
}

}  // namespace
}  // namespace kivcli
