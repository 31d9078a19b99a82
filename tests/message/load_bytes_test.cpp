// A message loaded from bytes in memory is the message loaded from a file of
// those bytes: the same result and words, the same model down to every
// property, warning and attachment byte, on the real messages, every damage
// case and every fuzz regression; and the bytes live as long as anything
// can still read them.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kivmsg/message.h"
#include "message/tags.h"
#include "testing/damage_cases.h"
#include "testing/example_message.h"
#include "testing/msg_files.h"
#include "testing/temp_file.h"
#include "tests/message/msg_builder.h"

namespace kivmsg {
namespace {

using kivtest::Bytes;

std::string hex(const Bytes& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

void addProperties(const PropertyList& list, std::string& out) {
  for (const Property& p : list.items) {
    std::uint64_t realBits = 0;
    std::memcpy(&realBits, &p.real, sizeof realBits);
    out += "  " + std::to_string(p.tag()) + " " + std::to_string(p.flags) +
           " " + std::to_string(p.hasEntry) + std::to_string(p.hasStream) +
           " " + std::to_string(p.declaredSize) + " " +
           std::to_string(p.integer) + " " + std::to_string(realBits) + " [" +
           p.text + "] " + hex(p.bytes) + "\n";
    PropertyList values;
    values.items = p.values;
    addProperties(values, out);
  }
}

void addWarnings(const std::vector<Warning>& warnings, std::string& out) {
  for (const Warning& w : warnings) {
    out += "  warning " + std::string(warningKindName(w.kind)) + " " + w.text +
           "\n";
  }
}

std::string address(const Address& a) {
  return a.name + "|" + a.address + "|" + a.addressType + "|" + a.smtpAddress;
}

// The model in one text: the typed fields a reader asks for first, and
// everything they are made from.
std::string modelText(const Message& m) {
  std::string out = "message " + m.messageClass + " " +
                    std::to_string(int(m.kind)) + " [" + m.subject + "] " +
                    address(m.sender) + " " + address(m.sentRepresenting) +
                    " " + std::to_string(m.codePage) + " " +
                    std::to_string(m.recipientCount) + " " +
                    std::to_string(m.attachmentCount) + " " +
                    std::to_string(m.sent ? m.sent->ticks : -1) + "\n";
  out += "body [" + m.textBody + "] [" + m.htmlBody + "] " +
         hex(m.rtfCompressed) + "\n";
  addProperties(m.properties, out);
  addWarnings(m.warnings, out);
  if (m.names) {
    for (const NameMap::Entry& e : m.names->entries) {
      out += "  name " + std::to_string(e.id) + " " + guidText(e.name.set) +
             " " + std::to_string(e.name.lid) + " " + e.name.string + "\n";
    }
  }
  for (const Recipient& r : m.recipients) {
    out += "recipient " + std::to_string(r.number) + " " +
           std::to_string(int(r.type)) + " " + address(r.address) + "\n";
    addProperties(r.properties, out);
    addWarnings(r.warnings, out);
  }
  for (const Attachment& a : m.attachments) {
    out += "attachment " + std::to_string(a.number) + " " + a.fileName() + " " +
           a.mimeTag + " " + std::to_string(a.method.value_or(99)) + " " +
           std::to_string(a.data.present()) + " " +
           std::to_string(a.data.declaredSize()) + " " +
           std::to_string(a.data.size()) + " " + hex(a.data.bytes()) + "\n";
    addProperties(a.properties, out);
    addWarnings(a.warnings, out);
    if (a.message) {
      out += modelText(*a.message);
    }
  }
  return out;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)),
               std::istreambuf_iterator<char>());
}

void expectSameAsFile(const Bytes& image) {
  const kivtest::LoadedImage fromFile = kivtest::loadImage(image);
  const LoadResult fromBytes =
      loadBytes(std::string(image.begin(), image.end()));
  ASSERT_EQ(fromFile.result.result, fromBytes.result);
  EXPECT_EQ(fromFile.result.error, fromBytes.error);
  ASSERT_EQ(fromFile.result.ok(), fromBytes.message != nullptr);
  if (fromBytes.ok()) {
    EXPECT_EQ(modelText(fromFile.message()), modelText(*fromBytes.message));
  }
}

TEST(LoadBytes, GivesTheModelThatTheFileGives) {
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    SCOPED_TRACE(c.group + ": " + c.name);
    expectSameAsFile(c.image);
  }
  for (const auto& e :
       std::filesystem::directory_iterator(KIVMSG_REGRESSIONS_DIR)) {
    SCOPED_TRACE(e.path().filename().string());
    expectSameAsFile(readFile(e.path()));
  }
  // Nothing, less than a header, a header alone, and a file cut short.
  const Bytes sound = kivtest::exampleMessage();
  for (std::size_t length : {std::size_t(0), std::size_t(7), std::size_t(512),
                             sound.size() / 2, sound.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    expectSameAsFile(Bytes(sound.begin(), sound.begin() + length));
  }
}

TEST(LoadBytes, GivesTheModelThatTheFileGivesOnRealMessages) {
  const std::vector<std::string> files =
      kivtest::msgFilesIn(std::string(KIVMSG_CORPUS_DIR) + "/msg");
  if (files.empty()) {
    GTEST_SKIP() << "no corpus at " KIVMSG_CORPUS_DIR
                    "/msg (set KIVMSG_CORPUS_DIR)";
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    expectSameAsFile(readFile(file));
  }
}

TEST(LoadBytes, SaysWhyBytesAreNoMessage) {
  const LoadResult empty = loadBytes(std::string());
  EXPECT_EQ(OpenResult::BadSignature, empty.result);
  EXPECT_EQ(nullptr, empty.message);
  EXPECT_EQ("not a compound file: no OLE2 signature (BadSignature)",
            empty.error);
  Bytes header = kivtest::exampleMessage();
  header.resize(512);
  header[57] = 0;  // the threshold is no longer 4096
  EXPECT_EQ(OpenResult::BadHeader,
            loadBytes(std::string(header.begin(), header.end())).result);
}

TEST(LoadBytes, TheBytesLiveAsLongAsTheirReaders) {
  Bytes data(300000);
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<unsigned char>(i * 13 + i / 512);
  }
  kivtest::MsgBuilder b;
  b.streamValue(kivtest::attachment(0), kIdAttachData, kTypeBinary, data);
  const Bytes image = b.build();
  LoadResult r = loadBytes(std::string(image.begin(), image.end()));
  ASSERT_TRUE(r.ok());
  AttachmentData copy = r.message->attachments.at(0).data;
  std::unique_ptr<Message> message = std::move(r.message);
  r = LoadResult();
  EXPECT_EQ(data, message->attachments.at(0).data.bytes());
  message.reset();
  EXPECT_EQ(data, copy.bytes()) << "the data outlives the message";
}

}  // namespace
}  // namespace kivmsg
