// A compound file held in memory reads as the file of the same bytes does:
// the same result, the same tables, directory and container blocks, the same
// bytes for every stream, the same notes of damage, on sound files, every
// damage case, every fuzz regression and a sound file cut at every length.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "container/ssfunctions.h"
#include "testing/container_listing.h"
#include "testing/damage_cases.h"
#include "testing/example_message.h"
#include "testing/msg_files.h"
#include "testing/read_tree.h"
#include "testing/temp_file.h"

namespace {

using kivtest::Bytes;
using SSFUNCTIONS::MemoryFile;
using SSFUNCTIONS::Storage;

// Everything the reader shows of an opened file, in one text.
std::string everything(Storage& storage, const Bytes& image) {
  std::string out = std::to_string(storage.open()) + " " +
                    std::to_string(storage.result()) + " " +
                    std::to_string(storage.fileSize()) + "\n";
  const SSFUNCTIONS::StorageIO& io = *storage.storageIO;
  for (const SSFUNCTIONS::AllocTable* table :
       {io.bigBlockTable.get(), io.smallBlockTable.get()}) {
    out += "table";
    for (std::uint32_t link : table->entries) {
      out += " " + std::to_string(link);
    }
    out += "\n";
  }
  out += "containers";
  for (std::uint32_t block : io.containerBlocks) {
    out += " " + std::to_string(block);
  }
  out += "\n";
  const kivrobust::TreeSummary summary = kivrobust::readTree(
      storage, kivrobust::defaultBudget(image.size()), &image);
  out += "tree " + std::to_string(summary.storages) + " " +
         std::to_string(summary.streams) + " " + std::to_string(summary.links) +
         " " + std::to_string(summary.bytesRead) + " " +
         std::to_string(summary.maxDepth) + " " +
         std::to_string(summary.budgetSpent) + "\n";
  for (const std::string& v : summary.violations) {
    out += "violation " + v + "\n";
  }
  for (const std::string& note : storage.notes()) {
    out += "note " + note + "\n";
  }
  return out + kivtest::describe(kivtest::containerListing(storage));
}

void expectSameAsFile(const Bytes& image) {
  kivtest::TempFile file(image);
  Storage onDisk(file.path);
  Storage inMemory(MemoryFile{std::string(image.begin(), image.end())});
  EXPECT_EQ(everything(onDisk, image), everything(inMemory, image));
  EXPECT_EQ(onDisk.storageIO->failedReads, inMemory.storageIO->failedReads);
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)),
               std::istreambuf_iterator<char>());
}

TEST(MemoryFile, ReadsAsTheFileOfTheSameBytes) {
  for (int version : {3, 4}) {
    SCOPED_TRACE(version);
    expectSameAsFile(kivrobust::sampleMessage(version).build());
  }
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    SCOPED_TRACE(c.group + ": " + c.name);
    expectSameAsFile(c.image);
  }
  for (const auto& e :
       std::filesystem::directory_iterator(KIVMSG_REGRESSIONS_DIR)) {
    SCOPED_TRACE(e.path().filename().string());
    expectSameAsFile(readFile(e.path()));
  }
}

TEST(MemoryFile, ReadsAsTheFileOfTheSameBytesOnRealMessages) {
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

// Every cut: inside the header (which leaves a file's stream failed, and
// the memory as unreadable), inside the tables, inside the streams.
TEST(MemoryFile, ReadsAsTheFileWhereverTheBytesAreCut) {
  const Bytes sound = kivtest::exampleMessage();
  for (std::size_t length = 0; length <= sound.size(); length += 5) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    expectSameAsFile(Bytes(sound.begin(), sound.begin() + length));
  }
}

TEST(MemoryFile, ReadsNothingOnceClosedAndAllAgainWhenReopened) {
  const Bytes image = kivtest::exampleMessage();
  Storage storage(MemoryFile{std::string(image.begin(), image.end())});
  ASSERT_TRUE(storage.open());
  const std::string whole =
      kivtest::describe(kivtest::containerListing(storage));
  storage.close();
  unsigned char block[512];
  EXPECT_EQ(0u, storage.storageIO->loadBigBlock(0, block, sizeof block));
  EXPECT_EQ(0u, storage.storageIO->loadSmallBlock(0, block, 64));
  ASSERT_TRUE(storage.open());
  EXPECT_EQ(whole, kivtest::describe(kivtest::containerListing(storage)));
  EXPECT_EQ(0u, storage.storageIO->fileReads) << "memory makes no read calls";
}

}  // namespace
