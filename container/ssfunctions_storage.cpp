// Opening a compound file: the load sequence, block loads and positioned
// reads through a few read-ahead windows; and the public Storage handle.

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <unordered_set>
#include <utility>

#include "container/ssfunctions.h"

namespace SSFUNCTIONS {

namespace {

// Sizes and positions here are 32-bit: a file of 4 GiB or more is read as
// its first 4 GiB less a byte, where the size taken modulo 2^32 would make
// a 5 GiB file read as one of 1 GiB, its blocks past that point as zeros.
std::uint32_t clampedSize(std::uint64_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, 0xFFFFFFFFu));
}

}  // namespace

// ------------------------------------------------------------- StorageIO

StorageIO::StorageIO(Storage* owner, const std::string& name)
    : storage(owner),
      fileName(name),
      resultCode(Storage::Success),
      isOpen(false),
      fileSize(0),
      header(new Header()),
      directory(new DirTree()),
      bigBlockTable(new AllocTable()),
      smallBlockTable(new AllocTable()) {
  bigBlockTable->blockSize = 1u << header->b_shift;
  smallBlockTable->blockSize = 1u << header->s_shift;
  directory->notes = this;
}

StorageIO::StorageIO(Storage* owner, MemoryFile memoryFile)
    : StorageIO(owner, std::string()) {
  inMemory = true;
  memory = std::move(memoryFile.bytes);
}

StorageIO::~StorageIO() {
  if (isOpen) {
    close();
  }
}

bool StorageIO::open() {
  if (isOpen) {
    close();
  }
  load();
  return resultCode == Storage::Success;
}

void StorageIO::close() {
  if (!isOpen) {
    return;
  }
  file.close();
  memoryReadable = false;
  isOpen = false;
  cachedContainerIndex = 0xFFFFFFFF;
  forgetWindows();
}

void StorageIO::create() {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out.good()) {
    std::cerr << "Can't create " << fileName << std::endl;
    resultCode = Storage::CannotOpen;
    return;
  }
  isOpen = true;
  resultCode = Storage::Success;
}

bool StorageIO::readable() const {
  return inMemory ? memoryReadable : file.is_open() && file.good();
}

std::uint32_t StorageIO::fetch(std::uint64_t offset, unsigned char* data,
                               std::uint32_t length) {
  if (inMemory) {
    if (offset >= memory.size()) {
      return 0;
    }
    const std::uint32_t got = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(length, memory.size() - offset));
    std::memcpy(data, memory.data() + offset, got);
    return got;
  }
  if (offset != filePosition) {
    file.seekg(static_cast<std::streamoff>(offset));
  }
  file.read(reinterpret_cast<char*>(data), length);
  ++fileReads;
  const auto got = static_cast<std::uint32_t>(file.gcount());
  filePosition = offset + got;
  return got;
}

std::uint32_t StorageIO::blocksInFile() const {
  const std::uint32_t size = bigBlockTable->blockSize;
  return fileSize > size ? (fileSize - 1) / size : 0;
}

namespace {
// Reads up to this long go through the windows; longer ones go straight
// into the caller's buffer.
const std::uint32_t kWindowedRead = 1u << 14;
}  // namespace

void StorageIO::forgetWindows() {
  for (Window& w : windows) {
    w.fill = 0;
  }
  filePosition = ~std::uint64_t(0);
}

const StorageIO::Window& StorageIO::windowAt(std::uint64_t offset) {
  const std::uint64_t start = offset - offset % kWindowSize;
  Window* oldest = &windows[0];
  for (Window& w : windows) {
    if (w.fill > 0 && w.start == start) {
      w.lastUse = ++windowUses;
      return w;
    }
    if (w.lastUse < oldest->lastUse) {
      oldest = &w;
    }
  }
  Window& w = *oldest;
  if (!w.bytes) {
    w.bytes.reset(new unsigned char[kWindowSize]);
  }
  w.start = start;
  w.fill = fetch(start, w.bytes.get(),
                 static_cast<std::uint32_t>(
                     std::min<std::uint64_t>(kWindowSize, fileSize - start)));
  w.lastUse = ++windowUses;
  return w;
}

void StorageIO::readAt(std::uint64_t offset, unsigned char* data,
                       std::uint32_t length) {
  const std::uint32_t present =
      offset >= fileSize ? 0
                         : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                               length, fileSize - offset));
  if (!readable()) {
    std::memset(data, 0, length);
    if (present > 0) {
      ++failedReads;
    }
    return;
  }
  std::uint32_t got = 0;
  // Memory needs no window: every read is a copy of its own.
  if (present > 0 && present <= kWindowedRead && !inMemory) {
    // A read may span two windows. A window the file filled short (it
    // shrank, or failed) ends what the read gets.
    while (got < present) {
      const Window& w = windowAt(offset + got);
      const std::uint64_t at = offset + got - w.start;
      if (at >= w.fill) {
        break;
      }
      const std::uint32_t piece = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(present - got, w.fill - at));
      std::memcpy(data + got, w.bytes.get() + at, piece);
      got += piece;
    }
  } else if (present > 0) {
    got = fetch(offset, data, present);
  }
  if (got < present) {
    ++failedReads;
  }
  std::memset(data + got, 0, length - got);
}

std::uint32_t StorageIO::loadBigBlocks(const std::vector<std::uint32_t>& blocks,
                                       unsigned char* data,
                                       std::uint32_t limit) {
  if (data == nullptr || !readable() || blocks.empty() || limit == 0) {
    return 0;
  }
  const std::uint64_t size = bigBlockTable->blockSize;
  std::uint32_t count = 0;
  std::size_t i = 0;
  while (i < blocks.size() && count < limit) {
    // Whole blocks that follow each other on disk are read in one go. A block
    // cut short by the end of the file ends its run: the next block's bytes
    // follow the bytes that were there, as block by block they would.
    const std::uint64_t offset = blockOffset(blocks[i]);
    std::uint64_t length = std::min<std::uint64_t>(size, limit - count);
    std::uint64_t run = 1;
    if (offset + length <= fileSize) {
      while (i + run < blocks.size() && blocks[i + run] == blocks[i] + run &&
             count + length + size <= limit &&
             offset + length + size <= fileSize) {
        length += size;
        ++run;
      }
    } else {
      length = offset >= fileSize ? 0 : fileSize - offset;
    }
    if (length > 0) {
      readAt(offset, data + count, static_cast<std::uint32_t>(length));
    }
    count += static_cast<std::uint32_t>(length);
    i += run;
  }
  return count;
}

std::uint32_t StorageIO::loadBigBlock(std::uint32_t block, unsigned char* data,
                                      std::uint32_t limit) {
  if (data == nullptr || !readable()) {
    return 0;
  }
  return loadBigBlocks(std::vector<std::uint32_t>{block}, data, limit);
}

// One container block, whole, with zeros where the file has no bytes. Only
// for moderate block sizes: a block of up to 1 GiB is read piecewise.
const unsigned char* StorageIO::containerBlock(std::uint32_t containerIndex) {
  const std::uint32_t size = bigBlockTable->blockSize;
  if (cachedContainerIndex != containerIndex ||
      cachedContainer.size() != size) {
    cachedContainer.resize(size);
    readAt(blockOffset(containerBlocks[containerIndex]), cachedContainer.data(),
           size);
    cachedContainerIndex = containerIndex;
  }
  return cachedContainer.data();
}

namespace {
const std::uint32_t kCachedContainerLimit = 1u << 16;
}

bool StorageIO::readSmallBytes(std::uint64_t smallOffset, unsigned char* data,
                               std::uint32_t length) {
  const std::uint64_t bigSize = bigBlockTable->blockSize;
  const std::uint64_t containerIndex = smallOffset / bigSize;
  if (containerIndex >= containerBlocks.size()) {
    return false;
  }
  const std::uint64_t offset = smallOffset % bigSize;
  const std::uint32_t index = static_cast<std::uint32_t>(containerIndex);
  if (bigSize <= kCachedContainerLimit) {
    std::memcpy(data, containerBlock(index) + offset, length);
  } else {
    readAt(blockOffset(containerBlocks[index]) + offset, data, length);
  }
  return true;
}

std::uint32_t StorageIO::loadSmallBlocks(
    const std::vector<std::uint32_t>& blocks, unsigned char* data,
    std::uint32_t limit) {
  if (data == nullptr || !readable() || blocks.empty() || limit == 0) {
    return 0;
  }
  const std::uint64_t bigSize = bigBlockTable->blockSize;
  const std::uint64_t smallSize = smallBlockTable->blockSize;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < blocks.size() && count < limit; ++i) {
    const std::uint64_t position = blocks[i] * smallSize;
    const std::uint32_t length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({bigSize - position % bigSize,
                                 std::uint64_t(limit - count), smallSize}));
    if (!readSmallBytes(position, data + count, length)) {
      break;
    }
    count += length;
  }
  return count;
}

std::uint32_t StorageIO::loadSmallBlock(std::uint32_t block,
                                        unsigned char* data,
                                        std::uint32_t limit) {
  if (data == nullptr || !readable()) {
    return 0;
  }
  return loadSmallBlocks(std::vector<std::uint32_t>{block}, data, limit);
}

bool StorageIO::openFile() {
  cachedContainerIndex = 0xFFFFFFFF;
  forgetWindows();
  failedReads = 0;
  notes.clear();
  notesLeftOut = false;
  openErrno = 0;
  if (inMemory) {
    // Bytes shorter than the header read as a file that short does: what
    // is there, zeros for the rest, and nothing after.
    memoryReadable = memory.size() >= Header::Size;
    fileSize = clampedSize(memory.size());
    return true;
  }
  // A failed earlier load leaves the file open; start from a fresh stream.
  if (file.is_open()) {
    file.close();
  }
  file.clear();
  // Unbuffered: reads go to the system in the sizes asked for, and the
  // windows keep what short reads want.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  errno = 0;
  file.open(fileName, std::ios::in | std::ios::binary);
  if (!file.good()) {
    openErrno = errno;
    return false;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  fileSize = end > 0 ? clampedSize(static_cast<std::uint64_t>(end)) : 0;
  return true;
}

int StorageIO::loadHeader() {
  // A file shorter than the header leaves the stream failed: its missing
  // bytes read as zero, and every later block load delivers nothing.
  unsigned char headerBytes[Header::Size] = {};
  const std::uint32_t got = fetch(0, headerBytes, Header::Size);
  header->load(headerBytes);
  for (int i = 0; i < 8; ++i) {
    if (header->signature[i] != ssfunctions_magic[i]) {
      return Storage::BadSignature;
    }
  }
  if (!header->valid() || header->threshold != 4096) {
    return Storage::BadHeader;
  }
  bigBlockTable->blockSize = 1u << header->b_shift;
  smallBlockTable->blockSize = 1u << header->s_shift;
  if (got < Header::Size) {
    note(Note::PastEnd, DirTree::End, "header", [&] {
      return "the file ends at byte " + std::to_string(got) +
             ", inside its 512-byte header: the rest reads as zero, and no "
             "table, directory or stream can be read";
    });
  }
  return Storage::Success;
}

std::vector<std::uint32_t> StorageIO::bigTableBlocks(std::uint32_t fileBlocks) {
  std::vector<std::uint32_t> blocks(std::min(header->num_bat, fileBlocks), 0);
  if (header->num_bat > fileBlocks) {
    note(Note::Claim, DirTree::End, "big-block table", [&] {
      return "the header counts " + std::to_string(header->num_bat) +
             (header->num_bat == 1 ? " block" : " blocks") +
             " of big-block table, more than the " +
             std::to_string(fileBlocks) + " the file has: only those are read";
    });
  }
  const std::uint32_t fromHeader = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(blocks.size()), Header::HeaderBatBlocks);
  std::copy(header->bat_blocks, header->bat_blocks + fromHeader,
            blocks.begin());
  if (header->num_bat <= Header::HeaderBatBlocks || header->num_mbat == 0) {
    return blocks;
  }
  // The master blocks go on where the header stops: 4-byte entries, the
  // last of each block naming the next one.
  const std::uint32_t blockSize = bigBlockTable->blockSize;
  const std::uint32_t perBlock = blockSize / 4 - 1;
  std::uint32_t filled = fromHeader;
  std::uint32_t block = header->mbat_start;
  std::vector<unsigned char> buffer;
  // Master blocks met, to say so when the chain comes back to one.
  std::unordered_set<std::uint32_t> met;
  std::uint32_t k = 0;
  for (; k < header->num_mbat && filled < blocks.size(); ++k) {
    if (!met.insert(block).second) {
      note(Note::ChainLoop, DirTree::End, "master table", [&] {
        return "the master table's chain loops back to block " +
               std::to_string(block) + " after " + std::to_string(k) +
               " blocks: its blocks are read again";
      });
    }
    const std::uint32_t wanted = std::min<std::uint32_t>(
        perBlock, std::uint32_t(blocks.size()) - filled);
    // Only the entries still wanted, and the link: a block may be 1 GiB.
    buffer.assign(std::size_t(wanted) * 4, 0);
    unsigned char link[4] = {};
    const std::uint64_t offset = blockOffset(block);
    if (offset + blockSize > fileSize) {
      notePastEndBlock("master table", block);
    }
    if (readable()) {
      readAt(offset, buffer.data(), wanted * 4);
      readAt(offset + blockSize - 4, link, 4);
    }
    for (std::uint32_t j = 0; j < wanted; ++j) {
      blocks[filled++] = readU32(buffer.data() + 4 * j);
    }
    block = readU32(link);
    if (block == AllocTable::Eof) {
      break;
    }
  }
  if (filled < blocks.size()) {
    note(Note::Claim, DirTree::End, "master table", [&] {
      return "the header counts " + std::to_string(header->num_bat) +
             " blocks of the big-block table, but the master table lists " +
             std::to_string(filled) + ": the other " +
             std::to_string(blocks.size() - filled) + " are read as block 0";
    });
  }
  return blocks;
}

void StorageIO::notePastEndBlock(const char* part, std::uint32_t block) {
  note(Note::PastEnd, DirTree::End, part, [&] {
    return "block " + std::to_string(block) + " of the " + part +
           " lies past the end of the file (at byte " +
           std::to_string(blockOffset(block)) + " of a file of " +
           std::to_string(fileSize) + "): its missing bytes read as zero";
  });
}

void StorageIO::noteBlockPastEnd(const std::vector<std::uint32_t>& blocks,
                                 const char* part) {
  for (std::uint32_t block : blocks) {
    if (blockOffset(block) + bigBlockTable->blockSize > fileSize) {
      notePastEndBlock(part, block);
      break;
    }
  }
}

namespace {

// Tables and the directory are read this much at a time: a whole number of
// table entries and of directory entries.
const std::uint32_t kPieceSize = 1u << 16;

// The bytes of a chain's blocks end to end, as one image of blocks.size()
// blocks would hold them: of each block the bytes that the file has, so a
// block cut short by the end of the file is followed at once by the next
// one's, and zeros after the last up to the image's size. Handed out piece
// by piece, so that no table or directory is held as an image beside what
// is decoded from it; nothing is read from a file that cannot be read.
class ChainImage {
 public:
  ChainImage(StorageIO& storageIO, const std::vector<std::uint32_t>& chain)
      : io(storageIO),
        blocks(chain),
        blockSize(storageIO.bigBlockTable->blockSize),
        bytesLeft(std::uint64_t(chain.size()) * blockSize),
        reading(storageIO.readable()) {}

  std::uint64_t left() const { return bytesLeft; }

  // The next `length` bytes of the image, length <= left().
  void read(unsigned char* out, std::uint32_t length) {
    std::uint32_t done = 0;
    while (reading && done < length && next < blocks.size()) {
      const std::uint64_t offset = io.blockOffset(blocks[next]);
      const std::uint64_t present =
          offset >= io.fileSize
              ? 0
              : std::min<std::uint64_t>(blockSize, io.fileSize - offset);
      const std::uint32_t take = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(present - within, length - done));
      if (take > 0) {
        queue(offset + within, out + done, take);
        done += take;
        within += take;
      }
      if (within >= present) {
        ++next;
        within = 0;
      }
    }
    flush();
    std::memset(out + done, 0, length - done);
    bytesLeft -= length;
  }

 private:
  // Bytes that follow each other in the file and in `out` go in one read.
  void queue(std::uint64_t fileOffset, unsigned char* out,
             std::uint32_t length) {
    if (pendingLength > 0 && pendingOffset + pendingLength == fileOffset &&
        pendingOut + pendingLength == out) {
      pendingLength += length;
      return;
    }
    flush();
    pendingOffset = fileOffset;
    pendingOut = out;
    pendingLength = length;
  }
  void flush() {
    if (pendingLength > 0) {
      io.readAt(pendingOffset, pendingOut, pendingLength);
      pendingLength = 0;
    }
  }

  StorageIO& io;
  const std::vector<std::uint32_t>& blocks;
  const std::uint64_t blockSize;
  std::uint64_t bytesLeft;
  const bool reading;
  std::size_t next = 0;      // the block being read
  std::uint64_t within = 0;  // its bytes already handed out
  std::uint64_t pendingOffset = 0;
  unsigned char* pendingOut = nullptr;
  std::uint32_t pendingLength = 0;
};

}  // namespace

void StorageIO::loadTable(AllocTable& table,
                          const std::vector<std::uint32_t>& blocks,
                          const char* part, std::vector<std::uint32_t>& piece) {
  noteBlockPastEnd(blocks, part);
  // A chain of no blocks leaves the table as it was.
  if (blocks.empty()) {
    return;
  }
  ChainImage image(*this, blocks);
  table.entries.clear();
  table.entries.reserve(static_cast<std::size_t>(image.left() / 4));
  while (image.left() > 0) {
    const std::uint32_t length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kPieceSize, image.left()));
    piece.resize(std::max<std::size_t>(piece.size(), length / 4));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(piece.data());
    image.read(bytes, length);
    for (std::uint32_t i = 0; i < length / 4; ++i) {
      piece[i] = readU32(bytes + 4 * i);
    }
    table.entries.insert(table.entries.end(), piece.begin(),
                         piece.begin() + length / 4);
  }
}

void StorageIO::loadDirectory(const std::vector<std::uint32_t>& blocks,
                              std::vector<std::uint32_t>& piece) {
  noteBlockPastEnd(blocks, "directory");
  ChainImage image(*this, blocks);
  directory->beginLoad(image.left());
  while (image.left() > 0) {
    const std::uint32_t length = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(kPieceSize, image.left()));
    piece.resize(std::max<std::size_t>(piece.size(), length / 4));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(piece.data());
    image.read(bytes, length);
    directory->loadEntries(bytes, length);
  }
}

void StorageIO::load() {
  resultCode = Storage::CannotOpen;
  if (!openFile()) {
    return;
  }
  resultCode = loadHeader();
  if (resultCode != Storage::Success) {
    return;
  }
  // No list needs more blocks than the file has: a sound file holds its
  // tables, directory and container blocks among its own blocks.
  const std::uint32_t fileBlocks = blocksInFile();

  std::vector<std::uint32_t> piece;
  loadTable(*bigBlockTable, bigTableBlocks(fileBlocks), "big-block table",
            piece);

  // A file whose header alone it holds has no chains to judge.
  const bool judged = readable() && fileBlocks > 0;
  bool complete = true;
  std::vector<std::uint32_t> chain =
      bigBlockTable->followPrefix(header->sbat_start, fileBlocks, &complete);
  if (judged) {
    noteChainEnd("small-block table", *bigBlockTable, header->sbat_start, chain,
                 complete);
  }
  loadTable(*smallBlockTable, chain, "small-block table", piece);

  chain =
      bigBlockTable->followPrefix(header->dirent_start, fileBlocks, &complete);
  if (judged) {
    noteChainEnd("directory", *bigBlockTable, header->dirent_start, chain,
                 complete);
  }
  loadDirectory(chain, piece);
  piece = std::vector<std::uint32_t>();
  if (directory->entryCount() > 0 &&
      !(directory->entries[0].valid && directory->entries[0].dir)) {
    note(Note::DirectoryCut, 0, "directory", [] {
      return std::string(
          "the directory's first entry is no root storage: nothing under it "
          "is listed");
    });
  }
  // The root's start block names the first container block for small
  // streams; a directory without a single block has no root to ask.
  containerBlocks.clear();
  if (!chain.empty()) {
    // Every block holds whole entries: the first is the root's, as stored.
    const std::uint32_t rootStart = directory->entries[0].start;
    const std::uint32_t rootSize = directory->entries[0].size;
    containerBlocks =
        bigBlockTable->followPrefix(rootStart, fileBlocks, &complete);
    // Without small streams nothing reads the container, whatever its start.
    if (judged && rootSize > 0) {
      noteChainEnd("small-block container", *bigBlockTable, rootStart,
                   containerBlocks, complete);
    }
  }
  if (failedReads > 0) {
    noteShortRead(DirTree::End, "file");
  }
  resultCode = Storage::Success;
  isOpen = true;
}

StreamIO* StorageIO::streamIO(const std::string& path) {
  if (path.empty()) {
    return nullptr;
  }
  const std::uint32_t index = directory->find(path);
  const DirEntry* e = directory->entry(index);
  if (e == nullptr || e->dir) {
    return nullptr;
  }
  StreamIO* reader = new StreamIO(this, index);
  reader->fullPath = path;
  return reader;
}

// --------------------------------------------------------------- Storage

Storage::Storage(const std::string& fileName)
    : storageIO(new StorageIO(this, fileName)) {}

Storage::Storage(MemoryFile memoryFile)
    : storageIO(new StorageIO(this, std::move(memoryFile))) {}

Storage::~Storage() = default;

bool Storage::open() {
  return storageIO->open();
}

int Storage::result() const {
  return storageIO->resultCode;
}

void Storage::close() {
  storageIO->close();
}

std::vector<std::string> Storage::entries(const std::string& path) {
  std::vector<std::string> names;
  const DirTree& tree = *storageIO->directory;
  const std::uint32_t index = tree.find(path);
  if (index == DirTree::End || !tree.entries[index].dir) {
    return names;
  }
  const std::vector<std::uint32_t> kids = tree.children(index);
  names.reserve(kids.size());
  for (std::uint32_t k : kids) {
    names.push_back(tree.entries[k].name);
  }
  return names;
}

bool Storage::isDirectory(const std::string& path) {
  const DirEntry* e = storageIO->directory->entry(path, false);
  return e != nullptr && e->dir;
}

void Storage::debug() {
  storageIO->header->debug();
  storageIO->directory->debug();
}

std::uint32_t Storage::entryIndex(const std::string& path) const {
  return storageIO->directory->find(path);
}

std::vector<std::uint32_t> Storage::childIndexes(std::uint32_t index) const {
  return storageIO->directory->children(index);
}

const DirEntry* Storage::entryAt(std::uint32_t index) const {
  return storageIO->directory->entry(index);
}

std::uint32_t Storage::childByName(std::uint32_t index,
                                   const std::string& name) const {
  return storageIO->directory->findChild(index, name);
}

std::uint32_t Storage::fileSize() const {
  return storageIO->fileSize;
}

}  // namespace SSFUNCTIONS
