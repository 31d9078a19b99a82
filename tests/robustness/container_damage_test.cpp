// The reader on every class of damage: each case opens with the result its
// header earns, every stream reads within the bounds the file sets, and the
// tables and lists the reader keeps never outgrow what the file holds.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "container/limits.h"
#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/damage_cases.h"
#include "testing/example_message.h"
#include "testing/msg_files.h"
#include "testing/read_tree.h"
#include "testing/reference_reader.h"
#include "testing/temp_file.h"

namespace {

using kivrobust::DamageCase;
using kivrobust::damageCases;
using kivtest::Bytes;
using kivtest::TempFile;
using SSFUNCTIONS::Storage;

const std::vector<DamageCase>& cases() {
  static const std::vector<DamageCase> all = damageCases(1);
  return all;
}

const DamageCase& findCase(const std::string& name) {
  for (const DamageCase& c : cases()) {
    if (c.name == name) {
      return c;
    }
  }
  ADD_FAILURE() << "no damage case " << name;
  return cases().front();
}

std::map<std::string, std::string> listingOf(const Bytes& image) {
  TempFile file(image);
  Storage storage(file.path);
  EXPECT_TRUE(storage.open());
  return kivrobust::listing(storage);
}

TEST(ContainerDamage, EveryCaseOpensAsItsHeaderSaysAndReadsWithinBounds) {
  for (const DamageCase& c : cases()) {
    SCOPED_TRACE(c.group + ": " + c.name);
    TempFile file(c.image);
    Storage storage(file.path);
    EXPECT_EQ(c.result == Storage::Success, storage.open());
    EXPECT_EQ(c.result, storage.result());
    const kivrobust::TreeSummary summary = kivrobust::readTree(
        storage, kivrobust::defaultBudget(c.image.size()), &c.image);
    EXPECT_TRUE(summary.violations.empty())
        << summary.violations.size() << " violations, first: "
        << (summary.violations.empty() ? "" : summary.violations.front());

    // Everything kept is backed by the file's bytes: the big-block table by
    // the blocks it was read from, the directory by its chain, and every
    // list of blocks by the blocks the file has.
    const SSFUNCTIONS::StorageIO& io = *storage.storageIO;
    const std::uint64_t blocks = io.blocksInFile();
    const std::uint64_t blockSize = io.bigBlockTable->blockSize;
    EXPECT_LE(io.bigBlockTable->count(),
              std::max<std::uint64_t>(128, blocks * blockSize / 4));
    EXPECT_LE(io.smallBlockTable->count(),
              std::max<std::uint64_t>(128, blocks * blockSize / 4));
    EXPECT_LE(io.directory->entryCount(),
              std::max<std::uint64_t>(1, blocks * blockSize / 128));
    EXPECT_LE(io.containerBlocks.size(), blocks);
    EXPECT_LE(summary.storages + summary.streams, io.directory->entryCount());
  }
}

// Paths in notes are cut to their last levels, so that a note does not grow
// with the depth of the directory.
constexpr std::size_t kMaxNoteLength = 400;

bool mentions(const std::vector<std::string>& notes, const std::string& text) {
  return std::any_of(notes.begin(), notes.end(), [&](const std::string& n) {
    return n.find(text) != std::string::npos;
  });
}

// Damage is said: each case gives the note of its table row once its every
// stream is read, and a case that loses nothing gives none. Reading again
// adds nothing, and a file damaged everywhere gives a bounded list.
TEST(ContainerDamage, EveryCaseSaysWhatItsDamageCosts) {
  std::size_t capped = 0;
  for (const DamageCase& c : cases()) {
    SCOPED_TRACE(c.group + ": " + c.name);
    TempFile file(c.image);
    Storage storage(file.path);
    if (!storage.open()) {
      continue;
    }
    const std::uint64_t budget = kivrobust::defaultBudget(c.image.size());
    kivrobust::readTree(storage, budget);
    const std::vector<std::string> notes = storage.notes();
    if (c.note.empty()) {
      EXPECT_TRUE(notes.empty()) << ::testing::PrintToString(notes);
    } else {
      EXPECT_TRUE(mentions(notes, c.note)) << ::testing::PrintToString(notes);
    }
    kivrobust::readTree(storage, budget);
    EXPECT_EQ(notes, storage.notes());
    for (const std::string& n : notes) {
      EXPECT_GT(kMaxNoteLength, n.size()) << n;
    }
    ASSERT_LE(notes.size(), kivlimits::kMaxNotes + 1);
    // The notes with their kinds are the same notes.
    const std::vector<SSFUNCTIONS::Note> list = storage.noteList();
    ASSERT_EQ(notes.size(), list.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i], list[i].text);
      EXPECT_EQ(list[i].kind == SSFUNCTIONS::Note::LeftOut,
                i == kivlimits::kMaxNotes);
    }
    if (notes.size() == kivlimits::kMaxNotes + 1) {
      EXPECT_EQ("more damage was met than is listed here", notes.back());
      ++capped;
    }
  }
  // Streams sharing one chain, each claiming 4 GiB, pass the cap.
  EXPECT_LT(0u, capped);
}

// A stream 200 storages deep whose size claims more than its chain: its
// note names it by the end of its path, in a line of bounded length, and
// reading it over and over says so once.
TEST(ContainerDamage, ADeepStreamsNoteIsShortAndSaidOnce) {
  std::string path;
  for (int level = 0; level < 200; ++level) {
    path += "/storage" + std::to_string(level);
  }
  path += "/" + kivtest::prop("0037", "001F");
  kivtest::CfbLayout layout;
  Bytes image = kivtest::CfbBuilder()
                    .addStream(path, std::string(100, 'x'))
                    .build(&layout);
  kivtest::patchU32(image, layout.entryOffset(layout.entryIndex.at(path)) + 120,
                    4000);
  TempFile file(image);
  Storage storage(file.path);
  ASSERT_TRUE(storage.open());
  std::vector<unsigned char> bytes(4000);
  for (int pass = 0; pass < 3; ++pass) {
    SSFUNCTIONS::Stream stream(&storage, path);
    EXPECT_EQ(128u, stream.read(bytes.data(), 4000));
    ASSERT_EQ(1u, stream.damage().size());
    EXPECT_EQ(SSFUNCTIONS::Note::Claim, stream.damageNotes().at(0).kind);
  }
  const std::vector<std::string> notes = storage.notes();
  ASSERT_EQ(1u, notes.size()) << ::testing::PrintToString(notes);
  EXPECT_GT(kMaxNoteLength, notes[0].size()) << notes[0];
  EXPECT_NE(std::string::npos,
            notes[0].find("/storage199/" + kivtest::prop("0037", "001F")))
      << notes[0];
  EXPECT_NE(std::string::npos, notes[0].find("claims 4000 bytes")) << notes[0];
}

// A file that shrinks after it was opened: what its streams can no longer
// read is said, not passed off as the file's own zeros.
TEST(ContainerDamage, AFileThatShrinksAfterOpeningIsSaid) {
  // Longer than the reader's read-ahead, so that its bytes come from the
  // file when asked for.
  const std::string data = "/" + kivtest::prop("3701", "0102");
  const Bytes image =
      kivtest::CfbBuilder().addStream(data, std::string(100000, 'd')).build();
  TempFile file(image);
  Storage storage(file.path);
  ASSERT_TRUE(storage.open());
  ASSERT_TRUE(storage.notes().empty());
  std::filesystem::resize_file(file.path, 512);
  SSFUNCTIONS::Stream stream(&storage, data);
  std::vector<unsigned char> bytes(stream.size());
  EXPECT_EQ(bytes.size(), stream.read(bytes.data(), bytes.size()));
  EXPECT_TRUE(mentions(stream.damage(),
                       "the file gave fewer bytes than it "
                       "held when opened"))
      << ::testing::PrintToString(stream.damage());
  EXPECT_EQ(SSFUNCTIONS::Note::ShortRead, stream.damageNotes().at(0).kind);
  EXPECT_TRUE(mentions(storage.notes(), "the file gave fewer bytes"))
      << ::testing::PrintToString(storage.notes());
}

// A small message whose streams use big blocks, small blocks and both
// tables, so that every cut lands in some structure.
Bytes compactMessage() {
  kivtest::CfbBuilder b;
  b.addStream("/" + kivtest::prop("0037", "001E"), std::string("Subject"))
      .addStream(
          "/__recip_version1.0_#00000000/" + kivtest::prop("3001", "001E"),
          std::string("Ann"))
      .addStream(
          "/__attach_version1.0_#00000000/" + kivtest::prop("3701", "0102"),
          Bytes(4096, 0x41));
  return b.build();
}

// Bytes the file does not hold read as zero: a file cut anywhere past its
// header reads exactly as the whole file with the cut-off bytes zeroed.
TEST(ContainerDamage, FileCutAtEveryLengthReadsAsIfZeroFilled) {
  const Bytes sound = compactMessage();
  for (std::size_t length = 0; length <= sound.size(); ++length) {
    SCOPED_TRACE("cut at " + std::to_string(length));
    const Bytes cut(sound.begin(), sound.begin() + length);
    TempFile file(cut);
    Storage storage(file.path);
    const bool opened = storage.open();
    // The signature takes 8 bytes; the fields that valid() checks end with
    // the threshold's two non-zero bytes at offsets 56 and 57.
    const int expected = length < 8    ? Storage::BadSignature
                         : length < 58 ? Storage::BadHeader
                                       : Storage::Success;
    ASSERT_EQ(expected, storage.result());
    if (!opened) {
      continue;
    }
    const kivrobust::TreeSummary summary =
        kivrobust::readTree(storage, kivrobust::defaultBudget(length), &cut);
    ASSERT_TRUE(summary.violations.empty()) << summary.violations.front();
    if (length < 512) {
      // A short header read leaves the file failed: no block loads at all.
      EXPECT_TRUE(storage.entries("/").empty());
      continue;
    }
    Bytes zeroed = sound;
    std::fill(zeroed.begin() + length, zeroed.end(), 0);
    // A big stream's chain goes no further than the blocks the cut file
    // has, so it may deliver less than the zero-filled whole file; never
    // other bytes, and never less than those blocks hold.
    const auto whole = listingOf(zeroed);
    const auto got = kivrobust::listing(storage);
    ASSERT_EQ(whole.size(), got.size());
    // A cut that changes what is read never goes unsaid.
    if (got != listingOf(sound)) {
      EXPECT_FALSE(storage.notes().empty());
    }
    const std::size_t blockBytes = length > 512 ? (length - 1) / 512 * 512 : 0;
    for (const auto& [path, value] : whole) {
      const auto it = got.find(path);
      ASSERT_NE(got.end(), it) << path;
      const std::string& mine = it->second;
      ASSERT_LE(mine.size(), value.size()) << path;
      EXPECT_EQ(value.substr(0, mine.size()), mine) << path;
      EXPECT_GE(mine.size(), std::min(value.size(), blockBytes + 1)) << path;
    }
  }
}

// Cycles end a chain before the first block met twice; what comes before
// the repeat is read as usual.
TEST(ContainerDamage, CyclesKeepTheBlocksBeforeTheRepeat) {
  const auto sound = listingOf(kivrobust::sampleMessage(3).build());
  for (const char* name :
       {"a big-block chain loops back to its start",
        "the directory chain loops", "the small blocks' container chain loops",
        "the small-block table's chain loops", "the meta-table chain loops"}) {
    SCOPED_TRACE(name);
    const auto damaged = listingOf(findCase(name).image);
    if (std::string(name) == "the meta-table chain loops") {
      // Built on its own, not on the sample message.
      EXPECT_EQ(1u, damaged.count("/" + kivtest::prop("0037", "001F")));
      continue;
    }
    EXPECT_EQ(sound, damaged);
  }
  const std::string data =
      "/__attach_version1.0_#00000000/" + kivtest::prop("3701", "0102");
  // Blocks 0, 1, 2 of the attachment's chain, then block 2 again: cut.
  const auto selfLoop =
      listingOf(findCase("a big-block chain loops onto itself").image);
  EXPECT_EQ(1 + 3 * 512u, selfLoop.at(data).size());
  EXPECT_EQ(sound.at(data).substr(0, 1 + 3 * 512), selfLoop.at(data));
}

std::vector<std::string> rootNames(const Bytes& image,
                                   const std::string& path = "/") {
  TempFile file(image);
  Storage storage(file.path);
  EXPECT_TRUE(storage.open());
  return storage.entries(path);
}

bool within(const std::vector<std::string>& part,
            const std::vector<std::string>& whole) {
  return std::all_of(part.begin(), part.end(), [&](const std::string& n) {
    return std::count(whole.begin(), whole.end(), n) == 1 &&
           std::count(part.begin(), part.end(), n) == 1;
  });
}

// Links that lead back are followed once: every list ends, holds each entry
// at most once, and keeps the entries reached before the loop.
TEST(ContainerDamage, SiblingAndChildLinksThatLoopListEachEntryOnce) {
  const std::string recip = "/__recip_version1.0_#00000000";
  const std::string subject = kivtest::prop("0037", "001F");
  const std::vector<std::string> sound =
      rootNames(kivrobust::sampleMessage(3).build());
  const std::vector<std::string> rootOnly{"Root Entry"};

  const auto selfSibling =
      rootNames(findCase("a sibling link points at itself").image);
  EXPECT_TRUE(within(selfSibling, sound));
  EXPECT_EQ(1, std::count(selfSibling.begin(), selfSibling.end(), subject));

  EXPECT_EQ(sound,
            rootNames(findCase("a storage's child tree is its parent's").image,
                      recip));
  EXPECT_EQ(rootOnly,
            rootNames(findCase("a storage's child is the root").image, recip));
  EXPECT_EQ(rootOnly, rootNames(findCase("the root is its own child").image));

  // The recipient heads its own list, followed by its subtrees in the root.
  const auto own =
      rootNames(findCase("a storage is its own child").image, recip);
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(recip.substr(1), own.front());
  EXPECT_TRUE(within(own, sound));

  const auto twoWay =
      rootNames(findCase("two siblings link to each other").image);
  EXPECT_TRUE(within(twoWay, sound));
  // Links to the root count as none: each storage lists only its tree root.
  const auto toRoot =
      rootNames(findCase("every sibling link points at the root").image);
  EXPECT_EQ(1u, toRoot.size());
}

// No false alarms: the fixture writer's sound files, in both block sizes,
// read whole with no note.
TEST(ContainerDamage, SoundFilesGiveNoNote) {
  for (const Bytes& image : {kivrobust::sampleMessage(3).build(),
                             kivrobust::sampleMessage(4).build(),
                             compactMessage(), kivtest::exampleMessage()}) {
    TempFile file(image);
    Storage storage(file.path);
    ASSERT_TRUE(storage.open());
    kivrobust::readTree(storage, ~0ull, &image);
    EXPECT_EQ(std::vector<std::string>(), storage.notes());
  }
}

// A root whose 200,000 children form one sibling chain, as long as the
// directory: the reference lists them and finds each by path without
// recursing once per sibling (which overflowed the stack) or listing the
// chain once per lookup (which cost its square), so the fuzz target can be
// fed such inputs. The reader agrees with it all the way.
TEST(ContainerDamage, TheReferenceReadsASiblingChainAsLongAsTheDirectory) {
  constexpr std::uint32_t kChildren = 200000;
  kivtest::CfbBuilder b;
  b.treeShape(kivtest::TreeShape::RightChain);
  for (std::uint32_t i = 0; i < kChildren; ++i) {
    b.addStream("/s" + std::to_string(i), Bytes());
  }
  kivtest::CfbLayout layout;
  const Bytes image = b.build(&layout);
  const kivrobust::ReferenceReader reference(image);
  EXPECT_EQ(kChildren, reference.children(0).size());
  for (const std::uint32_t i : {0u, kChildren / 2, kChildren - 1}) {
    const std::string path = "/s" + std::to_string(i);
    EXPECT_EQ(layout.entryIndex.at(path), reference.find(path)) << path;
  }
  TempFile file(image);
  Storage storage(file.path);
  ASSERT_TRUE(storage.open());
  const kivrobust::TreeSummary summary =
      kivrobust::readTree(storage, ~0ull, &image);
  EXPECT_TRUE(summary.violations.empty()) << summary.violations.front();
  EXPECT_EQ(kChildren, summary.streams);
}

// The plain reference reader and the reader agree on every real message:
// tables, entries, child lists, lookups and every byte.
TEST(ContainerDamage, ReaderAgreesWithThePlainReferenceOnRealMessages) {
  const std::vector<std::string> files =
      kivtest::msgFilesIn(std::string(KIVMSG_CORPUS_DIR) + "/msg");
  if (files.empty()) {
    GTEST_SKIP() << "no corpus at " KIVMSG_CORPUS_DIR
                    "/msg (set KIVMSG_CORPUS_DIR)";
  }
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    const Bytes image{std::istreambuf_iterator<char>(in),
                      std::istreambuf_iterator<char>()};
    Storage storage(file);
    ASSERT_TRUE(storage.open());
    const kivrobust::TreeSummary summary =
        kivrobust::readTree(storage, ~0ull, &image);
    EXPECT_TRUE(summary.violations.empty()) << summary.violations.front();
    EXPECT_LT(0u, summary.streams);
    // Sound files leave no note, whatever their writer's header values.
    EXPECT_EQ(std::vector<std::string>(), storage.notes());
  }
}

}  // namespace
