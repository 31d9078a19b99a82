// Every real message of the corpus as MIME, read back by an independent
// parser: Python's email package (eml_check.py) gets each NAME.eml and,
// beside it, NAME.json with what the model holds, and reports every
// disagreement.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include "common/base64.h"
#include "common/sha256.h"
#include "kivmsg/message.h"
#include "kivmsg/reader_view.h"
#include "mime/eml.h"
#include "testing/msg_files.h"

namespace kivmime {
namespace {

namespace fs = std::filesystem;
using kivcommon::base64Encode;
using nlohmann::json;

std::string lowerCase(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// What the model says a party's Internet address is (reader_view.h);
// empty for one it knows none of.
std::string smtpOf(const kivmsg::Address& a) {
  return lowerCase(a.smtpAddress);
}

std::string sha256Of(const kivmsg::AttachmentData& data) {
  const kivmsg::Bytes bytes = data.bytes();
  return kivcommon::sha256Hex(bytes.data(), bytes.size());
}

bool hasClass(const kivmsg::Message& m, const char* messageClass) {
  return lowerCase(m.messageClass) == lowerCase(messageClass);
}

json expectation(const kivmsg::Message& m) {
  json out;
  out["subject"] = m.subject;
  out["headers"] = m.headers;
  if (const std::optional<kivmsg::Time> when = kivmsg::messageDate(m)) {
    // Seconds since 1970, rounded down, as a Date header can say them.
    const std::int64_t ticks = when->ticks - 116444736000000000;
    out["date"] = ticks / 10000000 - (ticks % 10000000 < 0 ? 1 : 0);
  }
  // The author: the party it was sent for where a delegate sent it.
  const kivmsg::Address* author = kivmsg::onBehalfParty(m);
  out["from"] = smtpOf(author != nullptr ? *author : kivmsg::fromParty(m));
  out["to"] = json::array();
  out["cc"] = json::array();
  for (const kivmsg::Recipient& r : m.recipients) {
    const std::string address = smtpOf(r.address);
    if (address.empty()) {
      continue;
    }
    if (r.type == kivmsg::RecipientType::To) {
      out["to"].push_back(address);
    } else if (r.type == kivmsg::RecipientType::Cc) {
      out["cc"].push_back(address);
    }
  }
  if (hasClass(m, "IPM.Note.SMIME.MultipartSigned")) {
    for (const kivmsg::Attachment& a : m.attachments) {
      if (lowerCase(a.mimeTag).rfind("multipart/signed", 0) == 0) {
        out["signed"] = {{"size", a.data.size()}, {"sha256", sha256Of(a.data)}};
      }
    }
  }
  if (hasClass(m, "IPM.Note.SMIME")) {
    for (const kivmsg::Attachment& a : m.attachments) {
      if (lowerCase(a.mimeTag).rfind("application/pkcs7-mime", 0) == 0) {
        out["envelope"] = sha256Of(a.data);
      }
    }
  }
  if (!m.textBody.empty()) {
    out["plain"] = m.textBody;
  }
  if (!m.htmlBody.empty()) {
    out["html"] = m.htmlBody;
  }
  out["attachments"] = json::array();
  for (const kivmsg::Attachment& a : m.attachments) {
    json entry;
    entry["name"] = kivmsg::readingName(a);
    if (a.message) {
      entry["message"] = expectation(*a.message);
    } else {
      // The type as the file states it, where it states one that base64
      // may carry, or a message type (a delivery report's), which goes as
      // it is; a type from the extension is the unit tests' to check.
      std::string type = lowerCase(a.mimeTag.substr(0, a.mimeTag.find(';')));
      type.erase(0, type.find_first_not_of(" \t"));
      type.erase(type.find_last_not_of(" \t") + 1);
      const bool method = !a.method || *a.method == 1 || *a.method == 5;
      const bool message = type.rfind("message/", 0) == 0;
      if (method && type.find('/') != std::string::npos &&
          type.rfind("multipart/", 0) != 0) {
        entry["type"] = type;
      }
      if (method && message) {
        // Its fields, as Python reads them from the stored bytes.
        const kivmsg::Bytes bytes = a.data.bytes();
        entry["data"] = base64Encode(bytes.data(), bytes.size());
      } else {
        entry["sha256"] = sha256Of(a.data);
      }
    }
    out["attachments"].push_back(entry);
  }
  return out;
}

struct TempFolder {
  TempFolder() {
    char pattern[] = "/tmp/kivmsg-eml-corpus-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) {
      path = pattern;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string path;
};

std::vector<fs::path> corpusFiles() {
  const std::vector<std::string> names =
      kivtest::msgFilesIn((fs::path(KIVMSG_CORPUS_DIR) / "msg").string());
  return std::vector<fs::path>(names.begin(), names.end());
}

TEST(EmlCorpus, PythonReadsEveryMessageAsTheModelHasIt) {
  const std::vector<fs::path> files = corpusFiles();
  if (files.empty()) {
    GTEST_SKIP() << "no corpus at " << KIVMSG_CORPUS_DIR;
  }
  TempFolder folder;
  ASSERT_FALSE(folder.path.empty());
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const kivmsg::LoadResult loaded = kivmsg::load(file.string());
    ASSERT_TRUE(loaded.ok()) << loaded.error;
    const fs::path stem = fs::path(folder.path) / file.stem();
    std::ofstream eml(stem.string() + ".eml", std::ios::binary);
    std::vector<kivreader::Warning> met;
    ASSERT_TRUE(writeEml(
        *loaded.message,
        [&](const char* p, std::size_t n) {
          return static_cast<bool>(
              eml.write(p, static_cast<std::streamsize>(n)));
        },
        "/", met));
    EXPECT_TRUE(met.empty());
    eml.close();
    ASSERT_TRUE(eml);
    std::ofstream(stem.string() + ".json")
        << expectation(*loaded.message)
               .dump(-1, ' ', false, json::error_handler_t::replace);
  }
  const std::string command =
      "/usr/bin/python3 '" KIVMSG_EML_CHECK "' '" + folder.path + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::string report;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    report.append(buffer, n);
  }
  const int status = ::pclose(pipe);
  EXPECT_EQ(0, status) << report;
  std::printf("[ corpus   ] %s", report.c_str());
}

}  // namespace
}  // namespace kivmime
