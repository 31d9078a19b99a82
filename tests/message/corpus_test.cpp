// The model on every real message of the corpus, beside the module's record
// of the same file (the storage walk and the address step): it loads with
// no warning (nor do reads of its attachment data), and its subject, bodies,
// sender, recipients and attachments agree with the record wherever the
// module's own rules do not differ.
//
// Where they differ, by rule:
// - The record keeps bytes as stored; the model decodes them. The record's
//   bytes are decoded here with the type of the property the model read.
// - Where a file stores an id under two text types, the record keeps the
//   one its walk met last, the model the String one: such fields are not
//   compared.
// - Recipients: the record lists them in directory order, the model in
//   storage-number order; each record is paired with a model recipient.
// - Attachments: the record flattens the attachments of embedded messages
//   into one list, after the attachment that holds them; the model nests
//   them. Each record is paired with one of the model's whole tree. The
//   record names an attachment by 3707, else 3704; the model also falls
//   back to the display name (3001), so names are compared on the first
//   two.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "extraction/kivdata.h"
#include "extraction/kivfunctions.h"
#include "kivmsg/message.h"
#include "message/code_page_rules.h"
#include "message/tags.h"
#include "message/textcodec.h"
#include "testing/msg_files.h"
#include "tests/message/warning_checks.h"

namespace kivmsg {
namespace {

std::vector<std::string> corpusFiles() {
  return kivtest::msgFilesIn(std::string(KIVMSG_CORPUS_DIR) + "/msg");
}

// The corpus's own count of its files: its record has one line for each.
std::size_t recordedFiles() {
  std::ifstream in(std::string(KIVMSG_CORPUS_DIR) + "/expected.jsonl");
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) {
    lines += !line.empty();
  }
  return lines;
}

// A real file that stores a named property (8A5C) its named-property map
// does not name: the value is still read, and it is no damage to warn of,
// since nothing the model types depends on a name the map lacks.
const char kUnnamedPropertyFile[] = "aquasync--qwerty_3.msg";

void allWarnings(const Message& m, std::vector<Warning>& out) {
  out.insert(out.end(), m.warnings.begin(), m.warnings.end());
  for (const Recipient& r : m.recipients) {
    out.insert(out.end(), r.warnings.begin(), r.warnings.end());
  }
  for (const Attachment& a : m.attachments) {
    out.insert(out.end(), a.warnings.begin(), a.warnings.end());
    if (a.message) {
      allWarnings(*a.message, out);
    }
  }
}

// The record's bytes decoded as the model decoded the property it read:
// `compared` is false where the file holds the id under two text types.
struct Decoded {
  bool compared = true;
  std::string text;
};
Decoded decodeLike(const PropertyList& list, std::uint16_t id,
                   const std::string& raw, std::uint32_t codePage) {
  Decoded d;
  const bool utf16 = list.find(id, kTypeString) != nullptr;
  const bool ansi = list.find(id, kTypeString8) != nullptr ||
                    list.find(id, kTypeBinary) != nullptr;
  if (utf16 && ansi) {
    d.compared = false;
    return d;
  }
  d.text = utf16 ? utf16leToUtf8(raw) : decodeCodePage(codePage, raw);
  dropTrailingZeros(d.text);
  return d;
}

std::string asString(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// An attachment of the model's tree and the code page of the message that
// holds it.
struct Held {
  const Attachment* attachment;
  std::uint32_t codePage;
};

void flatten(const Message& m, std::vector<Held>& out) {
  for (const Attachment& a : m.attachments) {
    out.push_back({&a, m.codePage});
    if (a.message) {
      flatten(*a.message, out);
    }
  }
}

TEST(ModelCorpus, AgreesWithTheModulesRecordOnEveryRealMessage) {
  const std::vector<std::string> files = corpusFiles();
  if (files.empty()) {
    GTEST_SKIP() << "no corpus at " KIVMSG_CORPUS_DIR
                    "/msg (set KIVMSG_CORPUS_DIR)";
  }
  setVisitOutput(nullptr);
  std::size_t embedded = 0;
  for (const std::string& file : files) {
    const std::string name = std::filesystem::path(file).filename().string();
    SCOPED_TRACE(name);
    const LoadResult result = load(file);
    ASSERT_TRUE(result.ok()) << result.error;
    const Message& m = *result.message;
    std::vector<Warning> warnings;
    allWarnings(m, warnings);
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    if (name == kUnnamedPropertyFile) {
      EXPECT_NE(nullptr, m.properties.find(0x8A5C));
    }

    SSFUNCTIONS::Storage storage(file);
    ASSERT_TRUE(storage.open());
    KIVData record;
    visit(0, &storage, "/", record);
    translateaddresses(record);
    ASSERT_TRUE(record.parseError.empty());

    const std::uint32_t cp = m.codePage;
    // The bodies' bytes are in the internet code page where one is stored.
    const std::uint32_t textBodyCp =
        textBodyCodePage(m.internetCodePage, m.codePage);
    const std::uint32_t htmlCp = isEightBitCodePage(m.internetCodePage)
                                     ? labelledCodePage(m.internetCodePage)
                                     : cp;
    const PropertyList& p = m.properties;
    struct Field {
      const char* what;
      std::uint16_t id;
      const std::string& record;
      const std::string& model;
    };
    const std::string html = asString(record.htmlBody);
    const Field fields[] = {
        {"subject", kIdSubject, record.subject, m.subject},
        {"text body", kIdBody, record.textBody, m.textBody},
        {"HTML body", kIdHtml, html, m.htmlBody},
        {"sender name", kIdSenderName, record.sender.name, m.sender.name},
        {"sender address", kIdSenderEmailAddress, record.sender.address,
         m.sender.address},
        {"sender type", kIdSenderAddressType, record.sender.addressType,
         m.sender.addressType},
        {"message id", kIdInternetMessageId, record.uuid, m.internetMessageId},
        {"headers", kIdTransportMessageHeaders, record.smtpHeaders, m.headers},
        {"display To", kIdDisplayTo, record.displayTo, m.displayTo},
        {"display Cc", kIdDisplayCc, record.displayCc, m.displayCc},
    };
    for (const Field& f : fields) {
      SCOPED_TRACE(f.what);
      const bool htmlBytes =
          f.id == kIdHtml && p.find(kIdHtml, kTypeBinary) != nullptr;
      const Decoded d = decodeLike(
          p, f.id, f.record,
          htmlBytes ? htmlCp
                    : (f.id == kIdBody || f.id == kIdHtml ? textBodyCp : cp));
      if (d.compared) {
        EXPECT_EQ(d.text, f.model);
      }
    }
    EXPECT_EQ(record.rtfBody, m.rtfCompressed);

    // Each record is paired with a model object whose own types decode
    // its bytes to the model's texts.
    std::vector<bool> taken(m.recipients.size(), false);
    for (const KIVAddressData& r : record.recipients) {
      bool matched = false;
      for (std::size_t i = 0; i < m.recipients.size() && !matched; ++i) {
        const Recipient& x = m.recipients[i];
        const auto same = [&](std::uint16_t id, const std::string& raw,
                              const std::string& model) {
          const Decoded d = decodeLike(x.properties, id, raw, cp);
          return !d.compared || d.text == model;
        };
        matched = !taken[i] && same(kIdDisplayName, r.name, x.address.name) &&
                  same(kIdEmailAddress, r.address, x.address.address) &&
                  same(kIdAddressType, r.addressType, x.address.addressType);
        taken[i] = taken[i] || matched;
      }
      EXPECT_TRUE(matched) << "no recipient of the model is " << r.name;
    }
    EXPECT_EQ(record.recipients.size(), m.recipients.size());

    std::vector<Held> held;
    flatten(m, held);
    std::vector<bool> used(held.size(), false);
    for (const KIVAttachmentData& r : record.attachments) {
      bool matched = false;
      for (std::size_t i = 0; i < held.size() && !matched; ++i) {
        const Attachment& x = *held[i].attachment;
        const std::uint16_t nameId =
            x.longName.empty() ? kIdAttachFilename : kIdAttachLongFilename;
        const Decoded n =
            decodeLike(x.properties, nameId, r.fileName, held[i].codePage);
        const Decoded t = decodeLike(x.properties, kIdAttachMimeTag, r.mimeTag,
                                     held[i].codePage);
        matched = !used[i] && r.data == x.data.bytes() &&
                  (!n.compared ||
                   n.text == (x.longName.empty() ? x.shortName : x.longName)) &&
                  (!t.compared || t.text == x.mimeTag);
        used[i] = used[i] || matched;
      }
      EXPECT_TRUE(matched) << "no attachment of the model is " << r.fileName;
    }
    EXPECT_EQ(record.attachments.size(), held.size());
    // Reading a sound file's attachment data meets no damage either.
    for (const Held& h : held) {
      h.attachment->data.bytes();
      const std::vector<Warning> met = h.attachment->data.warnings();
      EXPECT_TRUE(met.empty()) << ::testing::PrintToString(met);
    }
    for (const Attachment& a : m.attachments) {
      embedded += a.message != nullptr;
    }
  }
  EXPECT_EQ(recordedFiles(), files.size());
  EXPECT_GT(embedded, 0u);
}

}  // namespace
}  // namespace kivmsg
