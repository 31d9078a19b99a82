// Reading one stream through its chain of big or small blocks, the chain
// taken only as far as reads need it; and the public Stream handle.

#include <algorithm>
#include <cstring>

#include "container/ssfunctions.h"

namespace SSFUNCTIONS {
namespace {
// Reads within this many blocks of a small stream's start follow the table
// instead of a list of the blocks: all of a stream below the threshold.
const std::uint64_t kWalkedBlocks = 64;
}  // namespace

// -------------------------------------------------------------- StreamIO

StreamIO::StreamIO(StorageIO* io, std::uint32_t index)
    : storageIO(io),
      entryIndex(index),
      eofFlag(false),
      failFlag(false),
      position(0),
      cacheFill(0),
      cacheStart(0) {}

bool StreamIO::small() const {
  return entry().size < storageIO->header->threshold;
}

void StreamIO::extendChain(const DirEntry& e, bool isSmall,
                           std::uint64_t blocks) {
  if (chainComplete || chain.length >= blocks) {
    return;
  }
  const AllocTable& table =
      isSmall ? *storageIO->smallBlockTable : *storageIO->bigBlockTable;
  // A sound file keeps a big stream's blocks among its own, each once: no
  // chain needs more blocks than the file has. One that claims more runs
  // past the end of the file, and would otherwise deliver up to a thousand
  // times the file's size. (A small stream is below 4096 bytes anyway.)
  const std::uint64_t most =
      isSmall ? table.count() : storageIO->blocksInFile();
  // Doubling keeps repeated small extensions linear in the chain in all.
  const std::uint64_t target = std::min<std::uint64_t>(
      {std::max<std::uint64_t>({blocks, 2 * std::uint64_t(chain.length), 16}),
       most, table.count()});
  chain = table.measurePrefix(e.start, static_cast<std::uint32_t>(target));
  chainComplete = chain.complete;
  if (target == most) {
    chainCut = !chainComplete;
    chainComplete = true;
  }
}

const std::vector<std::uint32_t>& StreamIO::measuredChain() {
  return measuredChain(entry(), small());
}

const std::vector<std::uint32_t>& StreamIO::measuredChain(const DirEntry& e,
                                                          bool isSmall) {
  // Never more than measured: a later open may have measured a shorter
  // chain in another table.
  if (blockChain.size() >= chain.length) {
    blockChain.resize(chain.length);
    return blockChain;
  }
  const AllocTable& table =
      isSmall ? *storageIO->smallBlockTable : *storageIO->bigBlockTable;
  const std::uint32_t n = table.count();
  // Each block of the measured part links to the next one, unless a later
  // open loaded another table since: then the walk stops where it leaves
  // the table.
  std::uint32_t p = e.start;
  if (!blockChain.empty()) {
    p = blockChain.back() < n ? table[blockChain.back()] : n;
  }
  blockChain.reserve(
      std::max<std::size_t>(chain.length, 2 * blockChain.size()));
  while (blockChain.size() < chain.length && p < n) {
    blockChain.push_back(p);
    p = table[p];
  }
  return blockChain;
}

std::uint32_t StreamIO::deliverable(std::uint32_t pos, std::uint32_t limit) {
  return deliverable(entry(), small(), pos, limit);
}

std::uint32_t StreamIO::deliverable(const DirEntry& e, bool isSmall,
                                    std::uint32_t pos, std::uint32_t limit) {
  if (limit == 0) {
    return 0;
  }
  const std::uint64_t size = isSmall ? storageIO->smallBlockTable->blockSize
                                     : storageIO->bigBlockTable->blockSize;
  const std::uint64_t index = pos / size;
  const std::uint64_t offset = pos % size;
  extendChain(e, isSmall, (std::uint64_t(pos) + limit - 1) / size + 1);
  const std::uint64_t available =
      index >= chain.length ? 0 : (chain.length - index) * size - offset;
  const std::uint32_t count =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, available));
  // Bytes the stream claims and its chain cannot give.
  const std::uint32_t claimed = e.size;
  if (pos < claimed && count < std::min(limit, claimed - pos)) {
    noteShortChain(static_cast<std::uint32_t>(
        std::min<std::uint64_t>(claimed, std::uint64_t(chain.length) * size)));
  }
  return count;
}

std::uint32_t StreamIO::read(std::uint32_t pos, unsigned char* data,
                             std::uint32_t limit) {
  if (data == nullptr || limit == 0) {
    return 0;
  }
  const DirEntry& e = entry();
  const bool isSmall = e.size < storageIO->header->threshold;
  std::uint32_t count = deliverable(e, isSmall, pos, limit);
  if (count == 0) {
    return 0;
  }
  const std::uint64_t size = isSmall ? storageIO->smallBlockTable->blockSize
                                     : storageIO->bigBlockTable->blockSize;
  std::size_t index = static_cast<std::size_t>(pos / size);
  std::uint64_t offset = pos % size;
  std::uint32_t done = 0;
  const std::uint64_t failedBefore = storageIO->failedReads;
  if (isSmall) {
    const AllocTable& table = *storageIO->smallBlockTable;
    const std::uint32_t n = table.count();
    // A read within the chain's first blocks follows the table as it goes:
    // a small stream read once makes no list of its blocks.
    const std::uint64_t lastIndex = (std::uint64_t(pos) + count - 1) / size;
    const bool walk =
        lastIndex < kWalkedBlocks && blockChain.size() <= lastIndex;
    const std::vector<std::uint32_t>* listed =
        walk ? nullptr : &measuredChain(e, isSmall);
    std::uint32_t block = e.start;
    for (std::size_t i = 0; walk && i < index && block < n; ++i) {
      block = table[block];
    }
    // Bytes of a block that cannot be loaded are counted all the same; ours
    // read as zero.
    while (done < count) {
      // The chain is short of what was measured only when another open
      // changed the table.
      if (walk ? block >= n : index >= listed->size()) {
        break;
      }
      const std::uint32_t at = walk ? block : (*listed)[index];
      const std::uint32_t length = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(size - offset, count - done));
      const std::uint64_t smallOffset = at * size + offset;
      notePastEndSmall(at, smallOffset, length);
      if (!storageIO->readable() ||
          !storageIO->readSmallBytes(smallOffset, data + done, length)) {
        std::memset(data + done, 0, length);
      }
      done += length;
      offset = 0;
      ++index;
      if (walk) {
        block = table[block];
      }
    }
    noteFailedReads(failedBefore);
    return done;
  }
  const std::vector<std::uint32_t>& chainBlocks = measuredChain(e, isSmall);
  if (index >= chainBlocks.size()) {
    return 0;
  }
  count = static_cast<std::uint32_t>(std::min<std::uint64_t>(
      count, (chainBlocks.size() - index) * size - offset));
  // Big blocks: one file read per run of consecutive blocks, straight into
  // the caller's buffer.
  while (done < count) {
    const std::uint64_t fileOffset =
        storageIO->blockOffset(chainBlocks[index]) + offset;
    std::uint64_t length = std::min<std::uint64_t>(size - offset, count - done);
    std::size_t run = 1;
    while (done + length < count && index + run < chainBlocks.size() &&
           chainBlocks[index + run] == chainBlocks[index] + run) {
      length += std::min<std::uint64_t>(size, count - done - length);
      ++run;
    }
    if (fileOffset + length > storageIO->fileSize) {
      notePastEnd(chainBlocks[index], fileOffset, length);
    }
    storageIO->readAt(fileOffset, data + done,
                      static_cast<std::uint32_t>(length));
    done += static_cast<std::uint32_t>(length);
    index += run;
    offset = 0;
  }
  noteFailedReads(failedBefore);
  return count;
}

std::uint32_t StreamIO::read(unsigned char* data, std::uint32_t limit) {
  const std::uint32_t count = read(position, data, limit);
  position += count;
  return count;
}

int StreamIO::getch() {
  if (position >= entry().size) {
    return -1;
  }
  const std::uint64_t end = std::uint64_t(cacheStart) + cacheFill;
  if (position < cacheStart || position >= end) {
    cacheBuffer.resize(4096);
    cacheStart = position & ~std::uint32_t(4095);
    const std::uint32_t want =
        std::min<std::uint32_t>(4096, entry().size - cacheStart);
    cacheFill = read(cacheStart, cacheBuffer.data(), want);
  }
  const std::uint32_t at = position - cacheStart;
  if (at >= cacheFill) {
    return -1;
  }
  ++position;
  return cacheBuffer[at];
}

// ---------------------------------------------------------------- Stream

Stream::Stream(Storage* storage, const std::string& path)
    : reader(storage->storageIO->streamIO(path)) {}

Stream::Stream(Storage* storage, std::uint32_t index, const std::string& path) {
  StorageIO* io = storage->storageIO.get();
  if (io->directory->streamEntry(index) != nullptr) {
    reader.reset(new StreamIO(io, index));
    reader->fullPath = path;
  }
}

Stream::~Stream() = default;

std::uint32_t Stream::size() {
  return reader ? reader->entry().size : 0;
}

std::uint32_t Stream::read(unsigned char* data, std::uint32_t limit) {
  return reader ? reader->read(data, limit) : 0;
}

bool Stream::fail() {
  return reader ? reader->failFlag : true;
}

bool Stream::eof() {
  return reader ? reader->eofFlag : false;
}

std::uint32_t Stream::tell() {
  return reader ? reader->tell() : 0;
}

void Stream::seek(std::uint32_t pos) {
  if (reader) {
    reader->seek(pos);
  }
}

int Stream::getch() {
  return reader ? reader->getch() : 0;
}

std::string Stream::fullName() {
  return reader ? reader->fullPath : std::string();
}

std::uint32_t Stream::deliverable(std::uint32_t limit) {
  return reader ? reader->deliverable(reader->position, limit) : 0;
}

std::vector<std::string> Stream::damage() const {
  std::vector<std::string> texts;
  for (const Note& n : damageNotes()) {
    texts.push_back(n.text);
  }
  return texts;
}

std::vector<Note> Stream::damageNotes() const {
  return reader ? reader->damage : std::vector<Note>();
}

}  // namespace SSFUNCTIONS
