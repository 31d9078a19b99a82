// Each case starts from a sound file and changes the few fields its class of
// damage is about, at the places the writer's layout reports.

#include "testing/damage_cases.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace kivrobust {

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::CfbLayout;
using kivtest::patchU16;
using kivtest::patchU32;
using kivtest::prop;
using kivtest::utf16le;

// clang-format off
constexpr int kSuccess      = 0;
constexpr int kBadSignature = 2;
constexpr int kBadHeader    = 3;

constexpr std::size_t kHeaderBShift   = 30;
constexpr std::size_t kHeaderSShift   = 32;
constexpr std::size_t kHeaderNumBat   = 44;
constexpr std::size_t kHeaderDirStart = 48;
constexpr std::size_t kHeaderThreshold = 56;
constexpr std::size_t kHeaderSbatStart = 60;
constexpr std::size_t kHeaderMbatStart = 68;
constexpr std::size_t kHeaderNumMbat  = 72;

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::uint32_t kEof  = 0xFFFFFFFE;
// clang-format on

const std::string kRecip = "/__recip_version1.0_#00000000";
const std::string kRecip2 = "/__recip_version1.0_#00000001";
const std::string kAttach = "/__attach_version1.0_#00000000";
const std::string kAttachData = kAttach + "/" + prop("3701", "0102");
const std::string kSubject = "/" + prop("0037", "001F");
const std::string kTextBody = "/" + prop("1000", "001F");

// A built file with its layout, and the edits the cases make on it.
struct File {
  explicit File(const CfbBuilder& builder) { image = builder.build(&layout); }

  std::uint32_t index(const std::string& path) const {
    return layout.entryIndex.at(path);
  }
  void entry(std::uint32_t i, std::size_t field, std::uint32_t value) {
    patchU32(image, layout.entryOffset(i) + field, value);
  }
  void entry(const std::string& path, std::size_t field, std::uint32_t value) {
    entry(index(path), field, value);
  }
  std::uint32_t readEntry(std::uint32_t i, std::size_t field) const {
    const std::size_t p = layout.entryOffset(i) + field;
    return std::uint32_t(image[p]) | std::uint32_t(image[p + 1]) << 8 |
           std::uint32_t(image[p + 2]) << 16 |
           std::uint32_t(image[p + 3]) << 24;
  }
  void fat(std::uint32_t block, std::uint32_t value) {
    patchU32(image, layout.fatEntryOffset(block), value);
  }
  void miniFat(std::uint32_t block, std::uint32_t value) {
    patchU32(image, layout.miniFatEntryOffset(block), value);
  }
  void header(std::size_t offset, std::uint32_t value) {
    patchU32(image, offset, value);
  }
  void header16(std::size_t offset, std::uint32_t value) {
    patchU16(image, offset, value);
  }
  // Writes a name of raw UTF-16 code units, with the length field it needs.
  void name(std::uint32_t i, const std::vector<std::uint32_t>& units) {
    const std::size_t p = layout.entryOffset(i);
    std::fill(image.begin() + p, image.begin() + p + 64, 0);
    for (std::size_t j = 0; j < units.size() && j < 32; ++j) {
      patchU16(image, p + 2 * j, units[j]);
    }
    patchU16(image, p + kEntryNameLength,
             static_cast<std::uint32_t>(
                 std::min<std::size_t>(2 * units.size() + 2, 64)));
  }
  Bytes cut(std::size_t length) const {
    return Bytes(image.begin(), image.begin() + std::min(length, image.size()));
  }

  Bytes image;
  CfbLayout layout;
};

std::vector<std::uint32_t> units(const std::string& ascii) {
  return std::vector<std::uint32_t>(ascii.begin(), ascii.end());
}

std::string numbered(const char* prefix, std::uint32_t i) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%06u", i);
  return prefix + std::string(digits);
}

// `count` storages directly below the root, named s000000 on, each holding a
// text body stream when `withStreams`.
CfbBuilder wideStorages(std::uint32_t count, bool withStreams) {
  CfbBuilder b;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::string storage = "/" + numbered("s", i);
    if (withStreams) {
      b.addStream(storage + "/" + prop("1000", "001E"), std::string("t"));
    } else {
      b.addStorage(storage);
    }
  }
  return b;
}

// For a case whose reading loses nothing (or that does not open): no note.
constexpr const char* kSilent = "";

void add(std::vector<DamageCase>& cases, const std::string& group,
         const std::string& name, Bytes image, int result, const char* note) {
  cases.push_back({group, name, std::move(image), result, note});
}

void truncated(std::vector<DamageCase>& cases) {
  const File f(sampleMessage(3));
  const CfbLayout& l = f.layout;
  const auto at = [&](std::size_t offset) { return f.cut(offset); };
  add(cases, "truncated", "0 bytes", at(0), kBadSignature, kSilent);
  add(cases, "truncated", "7 bytes", at(7), kBadSignature, kSilent);
  add(cases, "truncated", "511 bytes", at(511), kSuccess,
      "inside its 512-byte header");
  add(cases, "truncated", "the header alone", at(512), kSuccess,
      "1 block of big-block table, more than the 0 the file has");
  add(cases, "truncated", "inside the big-block table",
      at(l.blockOffset(l.fatBlocks.front()) + 100), kSuccess,
      "of the big-block table lies past the end of the file");
  add(cases, "truncated", "inside the directory", at(l.entryOffset(3) + 50),
      kSuccess, "of the directory lies past the end of the file");
  add(cases, "truncated", "inside the small-block table",
      at(l.blockOffset(l.miniFatBlocks.front()) + 20), kSuccess,
      "of the small-block table lies past the end of the file");
  add(cases, "truncated", "inside the mini stream",
      at(l.smallBlockOffset(l.streamBlocks.at(kSubject).front()) + 3), kSuccess,
      "lies past the end of the file (in block");
  add(cases, "truncated", "inside a big stream",
      at(l.blockOffset(l.streamBlocks.at(kAttachData)[3]) + 10), kSuccess,
      "its blocks reach past the end of the file");
  // Only the unused end of the last block is lost.
  add(cases, "truncated", "one byte short", at(f.image.size() - 1), kSuccess,
      kSilent);
}

void headerChecks(std::vector<DamageCase>& cases) {
  const File sound(sampleMessage(3));
  struct Check {
    const char* name;
    std::size_t offset;
    std::uint32_t value;
    bool wide;  // 4 bytes, else 2
    int result;
  };
  const Check checks[] = {
      {"signature", 0, 0, true, kBadSignature},
      {"threshold 4095", kHeaderThreshold, 4095, true, kBadHeader},
      {"threshold 8192", kHeaderThreshold, 8192, true, kBadHeader},
      {"no big-table blocks", kHeaderNumBat, 0, true, kBadHeader},
      {"110 big-table blocks, no meta blocks", kHeaderNumBat, 110, true,
       kBadHeader},
      {"meta blocks with 108 big-table blocks", kHeaderNumMbat, 1, true,
       kBadHeader},
      {"small blocks larger than big ones", kHeaderSShift, 10, false,
       kBadHeader},
      {"64-byte big blocks", kHeaderBShift, 6, false, kBadHeader},
      {"2 GiB big blocks", kHeaderBShift, 31, false, kBadHeader},
      {"65535 as the block shift", kHeaderBShift, 0xFFFF, false, kBadHeader},
      // Values real writers leave that change nothing read: no note.
      {"minor version 0x3B", 24, 0x3B, false, kSuccess},
      {"minor version 0x21", 24, 0x21, false, kSuccess},
      {"major version 4 with 512-byte blocks", 26, 4, false, kSuccess},
      {"byte order mark 0", 28, 0, false, kSuccess},
      {"a class id", 8, 0x12345678, true, kSuccess},
      {"reserved bytes set", 34, 0xFFFF, false, kSuccess},
      {"a directory block count", 40, 7, true, kSuccess},
      {"a transaction signature", 52, 0xDEADBEEF, true, kSuccess},
      {"small-table block count 0", 64, 0, true, kSuccess},
      {"small-table block count past the file", 64, 0x00FFFFFF, true, kSuccess},
  };
  for (const Check& c : checks) {
    File f = sound;
    if (c.offset == kHeaderNumMbat) {
      f.header(kHeaderNumBat, 108);
    }
    if (c.wide) {
      f.header(c.offset, c.value);
    } else {
      f.header16(c.offset, c.value);
    }
    add(cases, "header", c.name, f.image, c.result, kSilent);
  }
}

void hugeClaims(std::vector<DamageCase>& cases) {
  const File sound(sampleMessage(3));
  {
    // The largest count that the meta rule accepts without wrapping.
    File f = sound;
    f.header(kHeaderNumBat, 0xFFFFFFDE);
    f.header(kHeaderNumMbat, 33818639);
    f.header(kHeaderMbatStart, sound.layout.fatBlocks.front());
    add(cases, "huge", "4 billion big-table blocks", f.image, kSuccess,
        "counts 4294967262 blocks of big-block table, more than the");
  }
  {
    File f = sound;
    f.header(kHeaderNumBat, 109);
    f.header(kHeaderNumMbat, 0xFFFFFFFF);
    add(cases, "huge", "4 billion meta blocks", f.image, kSuccess,
        "counts 109 blocks of big-block table, more than the");
  }
  {
    File f = sound;
    f.header16(kHeaderBShift, 30);
    add(cases, "huge", "1 GiB blocks", f.image, kSuccess,
        "more than the 0 the file has");
  }
  {
    File f = sound;
    f.header16(kHeaderBShift, 16);
    add(cases, "huge", "64 KiB blocks", f.image, kSuccess,
        "more than the 0 the file has");
  }
  {
    File f = sound;
    f.header16(kHeaderSShift, 0);
    add(cases, "huge", "1-byte small blocks", f.image, kSuccess,
        "claims 18 bytes, but its chain ends after 1 block: 1 can be read");
  }
  {
    File f = sound;
    f.entry(kAttachData, kEntrySize, 0xFFFFFFFF);
    add(cases, "huge", "a big stream declares 4 GiB", f.image, kSuccess,
        "claims 4294967295 bytes, but its chain ends after 10 blocks: 5120");
  }
  {
    File f = sound;
    for (const auto& path : sound.layout.streamBlocks) {
      f.entry(path.first, kEntrySize, 0xFFFFFFFF);
    }
    add(cases, "huge", "every stream declares 4 GiB", f.image, kSuccess,
        "claims 4294967295 bytes, but its chain");
  }
  {
    File f = sound;
    f.entry(kSubject, kEntrySize, 4095);
    add(cases, "huge", "a small stream declares 4095 bytes", f.image, kSuccess,
        "claims 4095 bytes, but its chain ends after 1 block: 64 can be read");
  }
  {
    // Every block links to the next: each chain runs through the rest of
    // the table, far past the end of the file.
    File f = sound;
    const std::uint32_t links =
        static_cast<std::uint32_t>(sound.layout.fatBlocks.size()) *
        (sound.layout.blockSize / 4);
    for (std::uint32_t b = 0; b < links; ++b) {
      f.fat(b, b + 1);
    }
    add(cases, "huge", "every chain runs through the whole table", f.image,
        kSuccess, "the directory's chain runs past the");
  }
  {
    // 4096-byte blocks, the header naming 109 of them as the big-block
    // table, all but the directory's linked each to the next: a 440 KiB
    // file whose one stream has a chain of 111,506 blocks, 435 MiB, nearly
    // all past the end of the file.
    const std::uint32_t bs = 4096;
    const std::uint32_t tableBlocks = 109;
    const std::uint32_t links = tableBlocks * (bs / 4);
    const std::uint32_t dirBlock = tableBlocks;
    Bytes image(std::size_t(bs) * (tableBlocks + 2), 0);
    const File base(CfbBuilder(4));
    std::copy(base.image.begin(), base.image.begin() + 512, image.begin());
    patchU16(image, kHeaderBShift, 12);
    patchU32(image, kHeaderNumBat, tableBlocks);
    patchU32(image, kHeaderDirStart, dirBlock);
    patchU32(image, kHeaderSbatStart, kEof);
    patchU32(image, kHeaderNumMbat, 0);
    patchU32(image, kHeaderMbatStart, kEof);
    for (std::uint32_t i = 0; i < 109; ++i) {
      patchU32(image, 76 + 4 * i, i);
    }
    for (std::uint32_t k = 0; k < links; ++k) {
      patchU32(image, bs + 4 * std::size_t(k), k == dirBlock ? kEof : k + 1);
    }
    const std::size_t dir = std::size_t(bs) * (dirBlock + 1);
    const auto putName = [&](std::size_t at, const std::string& name) {
      for (std::size_t j = 0; j < name.size(); ++j) {
        image[at + 2 * j] = static_cast<unsigned char>(name[j]);
      }
      patchU16(image, at + kEntryNameLength,
               static_cast<std::uint32_t>(2 * name.size() + 2));
    };
    putName(dir, "Root Entry");
    image[dir + kEntryType] = 5;
    patchU32(image, dir + kEntryLeft, kNone);
    patchU32(image, dir + kEntryRight, kNone);
    patchU32(image, dir + kEntryChild, 1);
    patchU32(image, dir + kEntryStart, kEof);
    const std::size_t stream = dir + 128;
    putName(stream, prop("1013", "0102"));
    image[stream + kEntryType] = 2;
    patchU32(image, stream + kEntryLeft, kNone);
    patchU32(image, stream + kEntryRight, kNone);
    patchU32(image, stream + kEntryChild, kNone);
    patchU32(image, stream + kEntryStart, dirBlock + 1);
    patchU32(image, stream + kEntrySize, 0xFFFFFFF0);
    add(cases, "huge", "a stream's chain runs 1000 times past the file", image,
        kSuccess,
        "claims 4294967280 bytes, but its chain runs past the 110 blocks");
  }
  {
    File f = sound;
    f.header(kHeaderDirStart, 0x7FFFFFF0);
    f.header(kHeaderSbatStart, 0x7FFFFFF0);
    f.entry(kAttachData, kEntryStart, 0x7FFFFFF0);
    add(cases, "huge", "chains start past the table", f.image, kSuccess,
        "the directory's chain starts at block 2147483632, which the table "
        "does not have");
  }
}

void cycles(std::vector<DamageCase>& cases) {
  const File sound(sampleMessage(3));
  const CfbLayout& l = sound.layout;
  const std::vector<std::uint32_t>& data = l.streamBlocks.at(kAttachData);
  {
    File f = sound;
    f.fat(data[2], kNone);
    add(cases, "broken", "a big-block chain runs into a free block", f.image,
        kSuccess, "its chain runs into a free block after 3 blocks");
  }
  {
    File f = sound;
    f.fat(data[2], 0x00FFFFFF);
    add(cases, "broken", "a big-block chain links past the table", f.image,
        kSuccess,
        "its chain links to block 16777215, which the table does not have, "
        "after 3 blocks");
  }
  {
    File f = sound;
    f.fat(data.back(), data.front());
    // The loop starts after every block the stream's size needs.
    add(cases, "cycle", "a big-block chain loops back to its start", f.image,
        kSuccess, kSilent);
  }
  {
    File f = sound;
    f.fat(data[2], data[2]);
    add(cases, "cycle", "a big-block chain loops onto itself", f.image,
        kSuccess, "its chain loops back to block");
  }
  {
    File f = sound;
    const std::vector<std::uint32_t>& s = l.streamBlocks.at(kTextBody);
    f.miniFat(s.back(), s.front());
    // As above: the stream's one block is all its size needs.
    add(cases, "cycle", "a small-block chain loops", f.image, kSuccess,
        kSilent);
  }
  {
    File f = sound;
    f.fat(l.miniFatBlocks.back(), l.miniFatBlocks.front());
    add(cases, "cycle", "the small-block table's chain loops", f.image,
        kSuccess, "the small-block table's chain loops back to block");
  }
  {
    File f = sound;
    f.fat(l.directoryBlocks.back(), l.directoryBlocks.front());
    add(cases, "cycle", "the directory chain loops", f.image, kSuccess,
        "the directory's chain loops back to block");
  }
  {
    File f = sound;
    f.fat(l.miniStreamBlocks.back(), l.miniStreamBlocks.front());
    add(cases, "cycle", "the small blocks' container chain loops", f.image,
        kSuccess, "the small-block container's chain loops back to block");
  }
  {
    // A meta table of two blocks whose second names the first as next, and
    // a header that claims far more of them than the file has.
    File f(CfbBuilder().addStream(kSubject, utf16le("meta")).minFatBlocks(300));
    const CfbLayout& m = f.layout;
    const std::size_t link =
        m.blockOffset(m.difatBlocks.back()) + m.blockSize - 4;
    patchU32(f.image, link, m.difatBlocks.front());
    f.header(kHeaderNumBat, 109 + 127 * 1000);
    f.header(kHeaderNumMbat, 1000);
    add(cases, "cycle", "the meta-table chain loops", f.image, kSuccess,
        "blocks of big-block table, more than the");
  }
  {
    File f(CfbBuilder().addStream(kSubject, utf16le("meta")).minFatBlocks(200));
    const CfbLayout& m = f.layout;
    const std::size_t link =
        m.blockOffset(m.difatBlocks.back()) + m.blockSize - 4;
    patchU32(f.image, link, m.difatBlocks.back());
    f.header(kHeaderNumBat, 109 + 127 * 50);
    f.header(kHeaderNumMbat, 50);
    add(cases, "cycle", "a meta block names itself as next", f.image, kSuccess,
        "blocks of big-block table, more than the");
  }
}

void links(std::vector<DamageCase>& cases, std::uint32_t scale) {
  const File sound(sampleMessage(3));
  const std::uint32_t rootChild = sound.readEntry(0, kEntryChild);
  {
    File f = sound;
    f.entry(kSubject, kEntryRight, f.index(kSubject));
    f.entry(kSubject, kEntryLeft, f.index(kSubject));
    add(cases, "links", "a sibling link points at itself", f.image, kSuccess,
        "is linked to twice in one child list");
  }
  {
    File f = sound;
    f.entry(kSubject, kEntryRight, f.index(kTextBody));
    f.entry(kTextBody, kEntryLeft, f.index(kSubject));
    f.entry(kTextBody, kEntryRight, f.index(kSubject));
    add(cases, "links", "two siblings link to each other", f.image, kSuccess,
        "is linked to twice in one child list");
  }
  {
    File f = sound;
    f.entry(kRecip, kEntryChild, rootChild);
    add(cases, "links", "a storage's child tree is its parent's", f.image,
        kSuccess, "that another storage lists too");
  }
  {
    File f = sound;
    f.entry(kRecip, kEntryChild, 0);
    add(cases, "links", "a storage's child is the root", f.image, kSuccess,
        "the root entry is linked to from a child list");
  }
  {
    File f = sound;
    f.entry(kRecip, kEntryChild, f.index(kRecip));
    add(cases, "links", "a storage is its own child", f.image, kSuccess,
        "is reached again by a storage walk");
  }
  {
    File f = sound;
    f.entry(0, kEntryChild, 0);
    add(cases, "links", "the root is its own child", f.image, kSuccess,
        "the root entry is linked to from a child list");
  }
  {
    File f = sound;
    for (std::uint32_t i = 1; i < sound.layout.entryCount; ++i) {
      f.entry(i, kEntryLeft, 0);
      f.entry(i, kEntryRight, 0);
    }
    add(cases, "links", "every sibling link points at the root", f.image,
        kSuccess, "links to the root entry as its");
  }
  {
    File f = sound;
    for (std::uint32_t i = 0; i < sound.layout.entryCount; ++i) {
      f.entry(i, kEntryLeft, 0x00FFFFFF);
      f.entry(i, kEntryChild, i == 0 ? rootChild : 0x00FFFFFF);
    }
    add(cases, "links", "links past the directory", f.image, kSuccess,
        "entries of the directory: the link is not followed");
  }
  {
    File f = sound;
    f.image[f.layout.entryOffset(0) + kEntryType] = 2;
    add(cases, "links", "the root entry is a stream", f.image, kSuccess,
        "the directory's first entry is no root storage");
  }
  {
    File f = sound;
    f.image[f.layout.entryOffset(rootChild) + kEntryType] = 0;
    add(cases, "links", "the root's child tree starts at an invalid entry",
        f.image, kSuccess, "which is not in use: it is left out");
  }
  {
    File f = sound;
    f.entry(kSubject, kEntryChild, rootChild);
    // No reader asks for a stream's children.
    add(cases, "links", "a stream has children", f.image, kSuccess, kSilent);
  }
  {
    // Every storage's child tree is the root's: each storage holds all of
    // them, itself included, without end.
    File f(wideStorages(8 * scale, true));
    const std::uint32_t child = f.readEntry(0, kEntryChild);
    for (std::uint32_t i = 0; i < 8 * scale; ++i) {
      f.entry("/" + numbered("s", i), kEntryChild, child);
    }
    add(cases, "shared", "every storage holds the root's children", f.image,
        kSuccess, "that another storage lists too");
  }
  {
    // As above, with few enough storages that the walk's row bound, not
    // the cap on notes, is what the last note says.
    const std::uint32_t count = 14;
    File f(wideStorages(count, false));
    const std::uint32_t child = f.readEntry(0, kEntryChild);
    for (std::uint32_t i = 0; i < count; ++i) {
      f.entry("/" + numbered("s", i), kEntryChild, child);
    }
    add(cases, "shared", "14 storages hold the root's children", f.image,
        kSuccess,
        "a storage walk passed its bound of 128 entries (the directory has "
        "16)");
  }
  {
    // Many recipient storages share one recipient's streams.
    const std::uint32_t count = 64 * scale;
    CfbBuilder b;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string recip = "/" + numbered("__recip_version1.0_#", i);
      b.addStream(recip + "/" + prop("3001", "001F"), utf16le("Ann"));
    }
    File f(b);
    const std::uint32_t shared = f.readEntry(
        f.index("/" + numbered("__recip_version1.0_#", 0)), kEntryChild);
    for (std::uint32_t i = 1; i < count; ++i) {
      f.entry("/" + numbered("__recip_version1.0_#", i), kEntryChild, shared);
    }
    add(cases, "shared", "recipient storages share one child tree", f.image,
        kSuccess, "that another storage lists too");
  }
  {
    // Many streams share one long chain and declare it all. Their names
    // differ after the type field, which no lookup of a property reads.
    const std::uint32_t count = 64 * scale;
    CfbBuilder b;
    b.addStream("/" + prop("1013", "0102"), Bytes(64 * 1024, 'h'));
    for (std::uint32_t i = 0; i < count; ++i) {
      b.addRawStream("/", numbered((prop("1013", "0102") + "-").c_str(), i),
                     Bytes(1, 'x'), numbered("/copy", i));
    }
    File f(b);
    const std::uint32_t one = f.index("/" + prop("1013", "0102"));
    const std::uint32_t start = f.readEntry(one, kEntryStart);
    for (std::uint32_t i = 0; i < count; ++i) {
      f.entry(numbered("/copy", i), kEntryStart, start);
      f.entry(numbered("/copy", i), kEntrySize, 0xFFFFFFF0);
    }
    add(cases, "shared", "streams share one long chain", f.image, kSuccess,
        "claims 4294967280 bytes, but its chain ends after");
  }
  {
    // Many attachments' data streams share one chain of 64 KiB and declare
    // all of it: every reader of attachment data would deliver the chain
    // once per attachment, some hundred times the file.
    const std::uint32_t count = 256 * scale;
    const std::uint32_t size = 64 * 1024;
    const auto data = [](std::uint32_t i) {
      char storage[64];
      std::snprintf(storage, sizeof storage, "/__attach_version1.0_#%08X/", i);
      return storage + prop("3701", "0102");
    };
    CfbBuilder b;
    b.addStream(data(0), Bytes(size, 'a'));
    for (std::uint32_t i = 1; i < count; ++i) {
      b.addStream(data(i), Bytes(1, 'x'));
    }
    File f(b);
    const std::uint32_t start = f.readEntry(f.index(data(0)), kEntryStart);
    for (std::uint32_t i = 1; i < count; ++i) {
      f.entry(data(i), kEntryStart, start);
      f.entry(data(i), kEntrySize, size);
    }
    add(cases, "shared", "attachments' data share one chain", f.image, kSuccess,
        kSilent);
  }
}

// Relinks storages s000000... of the root into one chain: the root holds
// the first, each holds the next.
Bytes nest(File f, std::uint32_t depth, const std::string& prefix) {
  f.entry(0, kEntryChild, f.index(numbered(prefix.c_str(), 0)));
  for (std::uint32_t i = 0; i < depth; ++i) {
    const std::uint32_t k = f.index(numbered(prefix.c_str(), i));
    f.entry(k, kEntryLeft, kNone);
    f.entry(k, kEntryRight, kNone);
    if (i + 1 < depth) {
      f.entry(k, kEntryChild, f.index(numbered(prefix.c_str(), i + 1)));
    }
  }
  return f.image;
}

void shapes(std::vector<DamageCase>& cases, std::uint32_t scale) {
  const std::uint32_t depth = 500 * scale;
  {
    CfbBuilder b = wideStorages(depth, false);
    b.addStream("/" + numbered("s", depth - 1) + kSubject, utf16le("deep"));
    add(cases, "deep", "storages nested " + std::to_string(depth) + " deep",
        nest(File(b), depth, "/s"), kSuccess,
        "levels deep: what it holds is not listed");
  }
  {
    // Below a recipient every storage is announced with its full path.
    CfbBuilder b;
    const std::string pad = "_abcdefghijklmnopqrstuvw";  // 31-character names
    for (std::uint32_t i = 0; i < depth; ++i) {
      b.addStorage(i == 0 ? kRecip : numbered(("/" + pad).c_str(), i));
    }
    File f(b);
    f.entry(0, kEntryChild, f.index(kRecip));
    std::uint32_t above = f.index(kRecip);
    f.entry(above, kEntryLeft, kNone);
    f.entry(above, kEntryRight, kNone);
    for (std::uint32_t i = 1; i < depth; ++i) {
      const std::uint32_t k = f.index(numbered(("/" + pad).c_str(), i));
      f.entry(above, kEntryChild, k);
      f.entry(k, kEntryLeft, kNone);
      f.entry(k, kEntryRight, kNone);
      f.entry(k, kEntryChild, kNone);
      above = k;
    }
    add(cases, "deep",
        "recipient storages nested " + std::to_string(depth) + " deep", f.image,
        kSuccess, "levels deep: what it holds is not listed");
  }
  {
    // Below a recipient, a chain of storages as deep as a walk goes, and
    // at its bottom many storages: each is announced with the full path.
    // The many are made in a storage of the root and moved down by their
    // tree's link, so that no path of the writer is long.
    const std::uint32_t levels = 250;
    const std::uint32_t wide = 400 * scale;
    CfbBuilder b;
    const std::string pad = "_abcdefghijklmnopqrstuvw";
    std::string path = kRecip;
    for (std::uint32_t i = 1; i < levels; ++i) {
      path += "/" + numbered(pad.c_str(), i);
    }
    b.addStorage(path);
    for (std::uint32_t i = 0; i < wide; ++i) {
      b.addStorage("/w/" + numbered(pad.c_str(), i));
    }
    File f(b);
    f.entry(path, kEntryChild, f.readEntry(f.index("/w"), kEntryChild));
    f.entry("/w", kEntryChild, kNone);
    add(cases, "deep",
        "recipient storages 250 deep, " + std::to_string(wide) +
            " at the bottom",
        f.image, kSuccess, "the paths of a storage walk passed");
  }
  const std::uint32_t width = 500 * scale;
  {
    CfbBuilder b;
    for (std::uint32_t i = 0; i < width; ++i) {
      b.addStream("/" + numbered("t", i), std::string("x"));
    }
    add(cases, "wide", std::to_string(width) + " streams, balanced", b.build(),
        kSuccess, kSilent);
    b.childOrder(kivtest::ChildOrder::Insertion)
        .treeShape(kivtest::TreeShape::RightChain);
    add(cases, "wide", std::to_string(width) + " streams, one right chain",
        b.build(), kSuccess, kSilent);
    b.treeShape(kivtest::TreeShape::LeftChain);
    add(cases, "wide", std::to_string(width) + " streams, one left chain",
        b.build(), kSuccess, kSilent);
  }
  {
    add(cases, "wide", std::to_string(width) + " storages",
        wideStorages(width, true).build(), kSuccess, kSilent);
  }
  {
    // Recipients whom the display list names, each one searched for.
    const std::uint32_t count = 64 * scale;
    CfbBuilder b;
    std::string displayTo;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::string name = numbered("Person ", i);
      displayTo += name + "; ";
      const std::string recip = "/" + numbered("__recip_version1.0_#", i);
      b.addStream(recip + "/" + prop("3001", "001E"), name);
      b.addStream(recip + "/" + prop("3003", "001E"), name + "@example.org");
    }
    b.addStream("/" + prop("0E04", "001E"), displayTo);
    b.addStream("/" + prop("0E03", "001E"), displayTo);
    add(cases, "wide", std::to_string(count) + " recipients, all listed",
        b.build(), kSuccess, kSilent);
  }
  {
    // A name that nearly matches at every position of a display list three
    // times its length: a plain search compares it all at each position.
    const std::size_t length = 16384 * std::size_t(scale);
    std::string name(length, 'a');
    name.back() = 'b';
    CfbBuilder b;
    b.addStream("/" + prop("0E04", "001E"), std::string(3 * length, 'a'));
    b.addStream(kRecip + "/" + prop("3001", "001E"), name);
    add(cases, "names", "a recipient name almost in a long display list",
        b.build(), kSuccess, kSilent);
  }
  {
    // Many recipients, each name nearly matching at every position of a
    // long address listed first: each search of the text built so far
    // compares most of the name at every position of that address.
    const std::uint32_t count = 96 * scale;
    const std::string prefix(48, 'a');
    CfbBuilder b;
    std::string displayTo = "first; ";
    b.addStream(
        "/" + numbered("__recip_version1.0_#", 0) + "/" + prop("3001", "001E"),
        std::string("first"));
    b.addStream(
        "/" + numbered("__recip_version1.0_#", 0) + "/" + prop("3003", "001E"),
        std::string(25000 * std::size_t(scale), 'a'));
    for (std::uint32_t i = 1; i < count; ++i) {
      const std::string name = numbered(prefix.c_str(), i);
      displayTo += name + "; ";
      b.addStream("/" + numbered("__recip_version1.0_#", i) + "/" +
                      prop("3001", "001E"),
                  name);
    }
    b.addStream("/" + prop("0E04", "001E"), displayTo);
    b.childOrder(kivtest::ChildOrder::Insertion)
        .treeShape(kivtest::TreeShape::RightChain);
    add(cases, "names",
        std::to_string(count) + " recipient names nearly in a long address",
        b.build(), kSuccess, kSilent);
  }
}

void names(std::vector<DamageCase>& cases) {
  {
    CfbBuilder b;
    b.addStream("/a", std::string("one"))
        .addStream("/b/" + prop("0037", "001E"), std::string("in b"))
        .addStream("/" + prop("0037", "001E"), std::string("root"));
    add(cases, "names", "1-character names", b.build(), kSuccess, kSilent);
  }
  {
    CfbBuilder b;
    b.addRawStream("/", prop("0037", "001E"), kivtest::bytes("first"), "/1")
        .addRawStream("/", prop("0037", "001E"), kivtest::bytes("second"), "/2")
        .addStream(kRecip + "/" + prop("3001", "001E"), std::string("A"))
        .addStream(kRecip2 + "/" + prop("3001", "001E"), std::string("B"));
    File f(b);
    // The second recipient storage takes the first one's name.
    f.name(f.index(kRecip2), units(kRecip.substr(1)));
    // The later name shadows the earlier unsaid: names keep only the low
    // byte of each character, so sound names that differ in their high
    // bytes would look the same.
    add(cases, "names", "duplicate names", f.image, kSuccess, kSilent);
  }
  {
    CfbBuilder b;
    b.addRawStream("/", "__substg1.0_0037001E/x", kivtest::bytes("slash"),
                   "/slash")
        .addRawStream("/", "/", kivtest::bytes("root?"), "/root")
        .addStream("/x/y/" + prop("0037", "001E"), std::string("deep"));
    File f(b);
    f.name(f.index("/x"), units("x/y"));
    add(cases, "names", "names holding \"/\"", f.image, kSuccess, kSilent);
  }
  {
    CfbBuilder b;
    b.addStream("/" + prop("0037", "001E"), std::string("subject"))
        .addStream("/" + prop("1000", "001E"), std::string("body"))
        .addStream("/" + prop("0C1A", "001E"), std::string("from"))
        .addStream("/" + prop("0E04", "001E"), std::string("to"))
        .addStream("/" + prop("1035", "001E"), std::string("id"));
    File f(b);
    // A leading control character is dropped: the name becomes a subject.
    f.name(f.index("/" + prop("1000", "001E")), [] {
      std::vector<std::uint32_t> u{5};
      for (char c : prop("0037", "001E")) {
        u.push_back(static_cast<unsigned char>(c));
      }
      return u;
    }());
    std::vector<std::uint32_t> inner = units(prop("0C1A", "001E"));
    inner[3] = 0x07;
    f.name(f.index("/" + prop("0C1A", "001E")), inner);
    f.name(f.index("/" + prop("0E04", "001E")), {1});
    // High bytes are dropped: the name decodes as the plain one would.
    std::vector<std::uint32_t> high = units(prop("1035", "001E"));
    for (std::uint32_t& c : high) {
      c |= 0x0100;
    }
    f.name(f.index("/" + prop("1035", "001E")), high);
    add(cases, "names", "control characters and high bytes", f.image, kSuccess,
        kSilent);
  }
  {
    CfbBuilder b;
    b.addStream("/" + prop("0037", "001E"), std::string("subject"))
        .addStream("/" + prop("1000", "001E"), std::string("body"))
        .addStream("/" + prop("0E04", "001E"), std::string("to"))
        .addStream("/" + prop("0E03", "001E"), std::string("cc"));
    File f(b);
    f.name(f.index("/" + prop("0037", "001E")), {});  // empty, still valid
    patchU16(f.image,
             f.layout.entryOffset(f.index("/" + prop("1000", "001E"))) +
                 kEntryNameLength,
             0);  // invalid
    patchU16(f.image,
             f.layout.entryOffset(f.index("/" + prop("0E04", "001E"))) +
                 kEntryNameLength,
             200);
    std::vector<std::uint32_t> full(32, 'z');  // no terminator
    f.name(f.index("/" + prop("0E03", "001E")), full);
    add(cases, "names", "empty, unterminated and overlong names", f.image,
        kSuccess, "which is not in use: it is left out");
  }
  {
    CfbBuilder b = sampleMessage(3);
    b.addStorage("/" + prop("0E04", "001E"))
        .addStorage(kRecip + "/" + prop("3003", "001E"))
        .addStorage("/__attach_version1.0_#00000001/" + prop("3701", "0102"))
        .addStream("/" + prop("3701", "000D"), std::string("a stream"))
        .addStream("/__recip_version1.0_#00000009", std::string("a stream"))
        .addStream(kRecip2 + "/" + prop("1013", "0102") + "/inside",
                   std::string("x"));
    add(cases, "names", "storages named like property streams", b.build(),
        kSuccess, kSilent);
  }
}

}  // namespace

CfbBuilder sampleMessage(int majorVersion) {
  CfbBuilder b(majorVersion);
  b.addStream(kSubject, utf16le("Subject"))
      .addStream("/" + prop("0037", "001E"), std::string("Subject8\0", 9))
      .addStream(kTextBody, utf16le("Body text"))
      .addStream("/" + prop("1013", "0102"), std::string("<p>html</p>"))
      .addStream("/" + prop("1009", "0102"), Bytes(40, 0x5A))
      .addStream("/" + prop("007D", "001E"), std::string("Received: x\r\n"))
      .addStream("/" + prop("0C1A", "001F"), utf16le("Carol"))
      .addStream("/" + prop("0C1E", "001F"), utf16le("SMTP"))
      .addStream("/" + prop("0C1F", "001F"), utf16le("carol@example.org"))
      .addStream("/" + prop("0E04", "001F"), utf16le("Ann; Bob"))
      .addStream("/" + prop("0E03", "001F"), utf16le("Bob"))
      .addStream("/" + prop("1035", "001F"), utf16le("<id@example.org>"))
      .addStream("/__properties_version1.0", Bytes(32, 0))
      .addStream(kRecip + "/" + prop("3001", "001F"), utf16le("Ann"))
      .addStream(kRecip + "/" + prop("3002", "001F"), utf16le("SMTP"))
      .addStream(kRecip + "/" + prop("3003", "001F"),
                 utf16le("ann@example.org"))
      .addStream(kRecip2 + "/" + prop("3001", "001E"), std::string("Bob"))
      .addStream(kRecip2 + "/" + prop("3003", "001E"), std::string("<bob@x>"))
      .addStream(kAttach + "/" + prop("3704", "001F"), utf16le("a.txt"))
      .addStream(kAttach + "/" + prop("370E", "001F"), utf16le("text/plain"))
      .addStream(kAttachData, Bytes(5000, 0x41));
  return b;
}

std::vector<DamageCase> damageCases(std::uint32_t scale) {
  scale = std::max<std::uint32_t>(scale, 1);
  std::vector<DamageCase> cases;
  truncated(cases);
  headerChecks(cases);
  hugeClaims(cases);
  cycles(cases);
  links(cases, scale);
  shapes(cases, scale);
  names(cases);
  return cases;
}

}  // namespace kivrobust
