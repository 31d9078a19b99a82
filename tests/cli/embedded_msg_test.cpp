// Embedded messages written as .msg files of their own: the compound-file
// writer read back by the container and by olefile, and every embedded
// message of the corpus written out, loaded again with the same model, and
// its streams set beside the original's by olefile.

#include "message/embedded_msg.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cli/props.h"
#include "container/ssfunctions.h"
#include "container/storage_walk.h"
#include "kivmsg/message.h"
#include "message/cfb_writer.h"
#include "message/tags.h"
#include "reader/message_json.h"
#include "testing/temp_file.h"
#include "tests/cli/test_util.h"
#include "tests/message/msg_builder.h"

namespace kivmsg {
namespace {

// The output of `command`, standard error included, and its exit status.
std::string outputOf(const std::string& command, int& status) {
  std::string text;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) {
    status = -1;
    return text;
  }
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) {
    text.append(chunk, n);
  }
  status = ::pclose(pipe);
  return text;
}

// Bytes of a stream that say where they are: no two streams alike.
unsigned char byteAt(std::uint32_t seed, std::uint64_t i) {
  return static_cast<unsigned char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
}

CfbEntry stream(const std::string& name, std::uint32_t size,
                std::uint32_t seed) {
  CfbEntry e;
  e.name = name;
  e.size = size;
  e.fill = [size, seed](const CfbSink& sink) {
    std::vector<unsigned char> piece(10007);  // pieces across sectors
    for (std::uint64_t at = 0; at < size; at += piece.size()) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>(piece.size(), size - at));
      for (std::size_t i = 0; i < n; ++i) {
        piece[i] = byteAt(seed, at + i);
      }
      if (!sink(piece.data(), n)) {
        return false;
      }
    }
    return true;
  };
  return e;
}

TEST(CfbWriter, WritesATreeThatTheContainerAndOlefileReadBack) {
  // Sizes about the mini-stream cutoff and the sector edges; enough
  // entries for several directory sectors and red nodes; one stream large
  // enough that the FAT needs more sectors than the header lists (DIFAT).
  const std::uint32_t sizes[] = {0,   1,    63,   64,   65,     511,     512,
                                 513, 4095, 4096, 4097, 100000, 8u << 20};
  CfbEntry root;
  root.storage = true;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> expected;
  std::uint32_t seed = 0;
  for (std::uint32_t size : sizes) {
    const std::string name = "s" + std::to_string(size);
    root.children.push_back(stream(name, size, ++seed));
    expected["/" + name] = {size, seed};
  }
  CfbEntry folder;
  folder.name = "Folder";
  folder.storage = true;
  for (int i = 0; i < 23; ++i) {
    const std::string name = "Entry number " + std::to_string(i);
    folder.children.push_back(stream(name, 100 + i, ++seed));
    expected["/Folder/" + name] = {100 + i, seed};
  }
  CfbEntry inner;
  inner.name = "inner";
  inner.storage = true;
  inner.children.push_back(stream("deep", 5000, ++seed));
  expected["/Folder/inner/deep"] = {5000, seed};
  folder.children.push_back(std::move(inner));
  root.children.push_back(std::move(folder));

  clitest::TempDir dir;
  const std::string path = dir.path + "/tree.cfb";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(0, writeCfb(root, fd));
  ASSERT_EQ(0, ::close(fd));

  SSFUNCTIONS::Storage storage(path);
  ASSERT_TRUE(storage.open());
  std::size_t found = 0;
  SSFUNCTIONS::walkStorages(storage, [&](const SSFUNCTIONS::WalkEntry& e) {
    if (e.storage) {
      return true;
    }
    SCOPED_TRACE(e.fullPath);
    const auto want = expected.find(e.fullPath);
    EXPECT_NE(expected.end(), want);
    if (want == expected.end()) {
      return false;
    }
    ++found;
    SSFUNCTIONS::Stream s(&storage, e.fullPath);
    EXPECT_EQ(want->second.first, s.size());
    std::vector<unsigned char> bytes(s.size());
    EXPECT_EQ(bytes.size(), s.read(bytes.data(), s.size()));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      wrong += bytes[i] != byteAt(want->second.second, i) ? 1 : 0;
    }
    EXPECT_EQ(0u, wrong);
    return false;
  });
  EXPECT_EQ(expected.size(), found);
  EXPECT_EQ(std::vector<std::string>(), storage.notes());

  int status = 0;
  const std::string listed = outputOf("/usr/bin/python3 " KIVMSG_SOURCE_DIR
                                      "/tests/cli/cfb_check.py " +
                                          clitest::shellQuote(path),
                                      status);
  EXPECT_EQ(0, status) << listed;
  std::string want;
  for (const auto& [name, what] : expected) {
    std::string bytes(what.first, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(byteAt(what.second, i));
    }
    int hashed = 0;
    const std::string file = dir.path + "/bytes";
    std::ofstream(file, std::ios::binary) << bytes;
    const std::string sum = outputOf(
        "sha256sum " + clitest::shellQuote(file) + " | cut -d' ' -f1", hashed);
    want += name + " " + std::to_string(what.first) + " " + sum;
  }
  // olefile lists in its own order: both sorted.
  const auto sortedLines = [](const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos;
         begin = end + 1) {
      lines.push_back(text.substr(begin, end - begin));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  const std::vector<std::string> wanted = sortedLines(want);
  const std::vector<std::string> got = sortedLines(listed);
  EXPECT_EQ(wanted, got);
}

std::uint32_t u32At(const std::string& bytes, std::size_t at) {
  return SSFUNCTIONS::readU32(
      reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

// The header of a file as the format document lays it down, field by field:
// readers forgive much of it (versions, reserved bytes, the list of FAT
// sectors past its count), so reading the streams back does not show it.
void expectHeaderAsLaidDown(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
  ASSERT_EQ(0u, bytes.size() % 512);
  ASSERT_GE(bytes.size(), 1024u);
  const std::uint32_t sectors = std::uint32_t(bytes.size() / 512 - 1);
  const std::string header = bytes.substr(0, 512);
  struct Field {
    const char* what;
    std::size_t offset;
    std::string value;
  };
  const Field fields[] = {
      {"signature", 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"},
      {"class id", 8, std::string(16, '\0')},
      {"minor version", 24, std::string("\x3E\0", 2)},
      {"major version", 26, std::string("\x03\0", 2)},
      {"byte order", 28, "\xFE\xFF"},
      {"sector shift", 30, std::string("\x09\0", 2)},
      {"mini sector shift", 32, std::string("\x06\0", 2)},
      {"reserved, and no directory sector count in version 3", 34,
       std::string(10, '\0')},
      {"transaction signature", 52, std::string(4, '\0')},
      {"mini stream cutoff", 56, std::string("\0\x10\0\0", 4)},
  };
  for (const Field& f : fields) {
    EXPECT_EQ(f.value, header.substr(f.offset, f.value.size())) << f.what;
  }
  // As few FAT sectors as cover every sector, and DIFAT sectors for those
  // the header's 109 places cannot list.
  const std::uint32_t fatSectors = u32At(header, 44);
  EXPECT_EQ((sectors + 127) / 128, fatSectors);
  const std::uint32_t difatSectors = u32At(header, 72);
  EXPECT_EQ(fatSectors > 109 ? (fatSectors - 109 + 126) / 127 : 0,
            difatSectors);
  std::vector<std::uint32_t> listed;
  for (std::uint32_t i = 0; i < 109; ++i) {
    const std::uint32_t id = u32At(header, 76 + 4 * i);
    if (i < fatSectors) {
      listed.push_back(id);
    } else {
      EXPECT_EQ(0xFFFFFFFFu, id) << "header FAT place " << i;
    }
  }
  std::uint32_t difat = u32At(header, 68);
  std::vector<std::uint32_t> difatChain;
  for (std::uint32_t d = 0; d < difatSectors; ++d) {
    ASSERT_LT(difat, sectors);
    difatChain.push_back(difat);
    const std::size_t at = 512 * (std::size_t(difat) + 1);
    for (std::uint32_t i = 0; i < 127; ++i) {
      const std::uint32_t id = u32At(bytes, at + 4 * i);
      if (listed.size() < fatSectors) {
        listed.push_back(id);
      } else {
        EXPECT_EQ(0xFFFFFFFFu, id) << "DIFAT place " << i;
      }
    }
    difat = u32At(bytes, at + 4 * 127);
  }
  EXPECT_EQ(0xFFFFFFFEu, difat) << "the DIFAT chain's end";
  ASSERT_EQ(fatSectors, listed.size());
  std::vector<std::uint32_t> fat;
  for (std::uint32_t sector : listed) {
    ASSERT_LT(sector, sectors);
    for (std::uint32_t i = 0; i < 128; ++i) {
      fat.push_back(u32At(bytes, 512 * (std::size_t(sector) + 1) + 4 * i));
    }
  }
  for (std::uint32_t sector : listed) {
    EXPECT_EQ(0xFFFFFFFDu, fat[sector]) << "FAT sector " << sector;
  }
  for (std::uint32_t sector : difatChain) {
    EXPECT_EQ(0xFFFFFFFCu, fat[sector]) << "DIFAT sector " << sector;
  }
  for (std::uint32_t sector = sectors; sector < fat.size(); ++sector) {
    EXPECT_EQ(0xFFFFFFFFu, fat[sector]) << "FAT entry past the file";
  }
  // The directory and the mini FAT are chains of the FAT, of their
  // counted length where the header counts them.
  const auto chainLength = [&](std::uint32_t start) {
    std::uint32_t length = 0;
    for (std::uint32_t at = start; at < sectors && length <= sectors;
         at = fat[at]) {
      ++length;
    }
    return length;
  };
  EXPECT_GE(chainLength(u32At(header, 48)), 1u);
  const std::uint32_t miniFatSectors = u32At(header, 64);
  if (miniFatSectors == 0) {
    EXPECT_EQ(0xFFFFFFFEu, u32At(header, 60));
  } else {
    EXPECT_EQ(miniFatSectors, chainLength(u32At(header, 60)));
  }
}

// Trees on either side of the header's edges: no mini stream, a mini
// stream, as many FAT sectors as the header can list, and one more.
TEST(CfbWriter, WritesTheHeaderAsTheFormatLaysItDown) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> sizes;
  };
  const Case cases[] = {
      {"no streams", {}},
      {"small streams only", {1, 100, 4095}},
      {"a large stream and a small one", {5000, 10}},
      // 109 FAT sectors and the directory's leave this much for a stream.
      {"109 FAT sectors", {(109 * 128 - 109 - 1) * 512}},
      {"110 FAT sectors", {(109 * 128 - 109 - 1) * 512 + 1}},
  };
  clitest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CfbEntry root;
    root.storage = true;
    std::uint32_t seed = 0;
    for (std::uint32_t size : c.sizes) {
      root.children.push_back(stream("s" + std::to_string(size), size, ++seed));
    }
    const std::string path = dir.path + "/header.cfb";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(0, writeCfb(root, fd));
    ASSERT_EQ(0, ::close(fd));
    expectHeaderAsLaidDown(path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::uint64_t fileSize = std::uint64_t(in.tellg());
    if (std::string(c.what).find("FAT sectors") != std::string::npos) {
      // The cases sit on the edge they name.
      const std::uint32_t fatSectors = (fileSize / 512 - 1 + 127) / 128;
      EXPECT_EQ(std::string(c.what).substr(0, 3), std::to_string(fatSectors));
    }
  }
}

TEST(CfbWriter, RefusesNamesTheFormatCannotHold) {
  for (const char* name : {"", "a name of more than thirty-one chars"}) {
    CfbEntry root;
    root.children.push_back(stream(name, 1, 1));
    EXPECT_EQ(EINVAL, writeCfb(root, -1)) << name;
  }
  CfbEntry root;
  root.children.push_back(stream("Same", 1, 1));
  root.children.push_back(stream("SAME", 1, 2));  // names ignore case
  EXPECT_EQ(EINVAL, writeCfb(root, -1));
}

// The model as the tool's json and props --json give it, every byte of
// attachments included; the warnings apart, which name where the message
// lay.
nlohmann::json modelOf(const Message& m) {
  std::vector<kivreader::Warning> met;
  nlohmann::json j = nlohmann::json::parse(
      kivreader::fileJsonLine("", m, kivreader::JsonOptions{true}, met));
  j.erase("warnings");
  j.erase("file");
  j["props"] = kivcli::propertiesJson(m, true);
  return j;
}

TEST(EmbeddedMsg, EveryCorpusEmbeddedMessageLoadsAgainTheSame) {
  const std::vector<std::string> files = clitest::corpusFiles();
  if (files.empty()) {
    GTEST_SKIP() << "no corpus at " KIVMSG_CORPUS_DIR
                    "/msg (set KIVMSG_CORPUS_DIR)";
  }
  clitest::TempDir dir;
  std::string manifest;
  std::size_t written = 0;
  for (const std::string& file : files) {
    const LoadResult loaded = load(file);
    ASSERT_TRUE(loaded.ok()) << file;
    SSFUNCTIONS::Storage storage(file);
    ASSERT_TRUE(storage.open());
    const std::function<void(const Message&, std::vector<std::uint32_t>)>
        visit = [&](const Message& m, std::vector<std::uint32_t> numbers) {
          for (const Attachment& a : m.attachments) {
            if (!a.message) {
              continue;
            }
            std::vector<std::uint32_t> inside = numbers;
            inside.push_back(a.number);
            const std::string path = embeddedStoragePath(inside);
            SCOPED_TRACE(file + path);
            const std::string out =
                dir.path + "/" + std::to_string(++written) + ".msg";
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(0, writeEmbeddedMsg(storage, path, fd,
                                          codePageToRecord(*a.message)));
            ASSERT_EQ(0, ::close(fd));
            const LoadResult again = load(out);
            ASSERT_TRUE(again.ok());
            const Message& copy = *again.message;
            EXPECT_EQ(a.message->subject, copy.subject);
            EXPECT_EQ(a.message->textBody, copy.textBody);
            EXPECT_EQ(a.message->htmlBody, copy.htmlBody);
            EXPECT_EQ(a.message->rtfCompressed, copy.rtfCompressed);
            EXPECT_EQ(a.message->recipients.size(), copy.recipientCount);
            EXPECT_EQ(a.message->attachments.size(), copy.attachmentCount);
            // A copy records the page it inherited as its own.
            EXPECT_EQ(a.message->codePage, copy.codePage);
            nlohmann::json inPlace = modelOf(*a.message);
            nlohmann::json alone = modelOf(copy);
            if (codePageToRecord(*a.message) != 0) {
              EXPECT_EQ(CodePageSource::Message, copy.codePageSource);
              for (nlohmann::json* j : {&inPlace, &alone}) {
                j->erase("codePageFrom");
                j->erase("codePageRecorded");
                auto& list = (*j)["props"]["properties"];
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [](const nlohmann::json& p) {
                                            return p["id"] == "3FFD";
                                          }),
                           list.end());
              }
            }
            EXPECT_EQ(inPlace, alone);
            manifest += file + "\t" + path.substr(1) + "\t" + out + "\n";
            visit(*a.message, inside);
          }
        };
    visit(*loaded.message, {});
  }
  EXPECT_GT(written, 10u);
  const std::string list = dir.path + "/manifest";
  std::ofstream(list, std::ios::binary) << manifest;
  int status = 0;
  const std::string said = outputOf("/usr/bin/python3 " KIVMSG_SOURCE_DIR
                                    "/tests/cli/olefile_check.py " +
                                        clitest::shellQuote(list),
                                    status);
  EXPECT_EQ(0, status) << said;
}

// Every embedded message of `file`, written out: each must open again, and
// none may be much larger than the input that holds it.
void writeEachEmbedded(const std::string& file, std::uint64_t inputSize,
                       const std::string& outFolder, std::size_t& written) {
  const LoadResult loaded = load(file);
  if (!loaded.ok()) {
    return;
  }
  SSFUNCTIONS::Storage storage(file);
  ASSERT_TRUE(storage.open());
  const std::function<void(const Message&, std::vector<std::uint32_t>)> visit =
      [&](const Message& m, std::vector<std::uint32_t> numbers) {
        for (const Attachment& a : m.attachments) {
          if (!a.message) {
            continue;
          }
          numbers.push_back(a.number);
          const std::string out = outFolder + "/damaged.msg";
          const int fd =
              ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
          ASSERT_GE(fd, 0);
          const int error =
              writeEmbeddedMsg(storage, embeddedStoragePath(numbers), fd);
          ::close(fd);
          if (error == 0) {
            ++written;
            EXPECT_TRUE(load(out).ok());
            EXPECT_LE(std::filesystem::file_size(out), 4 * inputSize + 65536);
          }
          visit(*a.message, numbers);
          numbers.pop_back();
        }
      };
  visit(*loaded.message, {});
}

// A mail that forwards a mail holding a file of its own.
kivtest::Bytes forwardingMail() {
  using kivtest::attachment;
  using kivtest::le;
  kivtest::MsgBuilder b;
  b.text("", kIdSubject, "Outer").text("", kIdBody, "outer body");
  b.inlineValue(attachment(0), kIdAttachMethod, kTypeInteger32, le(5, 4));
  const std::string inner = kivtest::embedded(attachment(0));
  b.text(inner, kIdSubject, "Inner").text(inner, kIdBody, "inner body");
  b.inlineValue(inner + attachment(0), kIdAttachMethod, kTypeInteger32,
                le(1, 4))
      .text(inner + attachment(0), kIdAttachLongFilename, "notes.txt")
      .streamValue(inner + attachment(0), kIdAttachData, kTypeBinary,
                   kivtest::Bytes(3000, 'n'));
  return b.build();
}

TEST(EmbeddedMsg, DamagedInputsGiveFilesThatOpen) {
  const kivtest::Bytes original = forwardingMail();
  clitest::TempDir dir;
  std::mt19937 random(7);
  std::size_t written = 0;
  for (int round = 0; round < 200; ++round) {
    kivtest::Bytes image = original;
    if (round % 2 == 0) {
      image.resize(random() % image.size());
    } else {
      for (int flip = 0; flip < 16; ++flip) {
        image[random() % image.size()] ^=
            static_cast<unsigned char>(1 + random() % 255);
      }
    }
    SCOPED_TRACE(round);
    kivtest::TempFile file(image);
    writeEachEmbedded(file.path, image.size(), dir.path, written);
  }
  EXPECT_GT(written, 20u) << written;
}

TEST(EmbeddedMsg, SaysWhenThePathNamesNoStorage) {
  const kivtest::TempFile file(forwardingMail());
  SSFUNCTIONS::Storage storage(file.path);
  ASSERT_TRUE(storage.open());
  EXPECT_EQ(ENOENT, writeEmbeddedMsg(storage, embeddedStoragePath({999}), -1));
  EXPECT_EQ(ENOENT, writeEmbeddedMsg(storage, "/__substg1.0_0037001F", -1));
}

}  // namespace
}  // namespace kivmsg
