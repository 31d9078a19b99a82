#include "container/ssfunctions.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iostream>

namespace SSFUNCTIONS {

const unsigned char ssfunctions_magic[8] = {0xD0, 0xCF, 0x11, 0xE0,
                                            0xA1, 0xB1, 0x1A, 0xE1};

// ---------------------------------------------------------------- Header

// On-disk header, offsets in bytes:
//   0 signature (8)      30 b_shift (2)        56 threshold (4)
//   8 class id (16)      32 s_shift (2)        60 sbat_start (4)
//  24 minor version (2)  34 reserved (10)      64 num_sbat (4)
//  26 major version (2)  44 num_bat (4)        68 mbat_start (4)
//  28 byte order (2)     48 dirent_start (4)   72 num_mbat (4)
//                        52 transaction (4)    76 bat_blocks (109 x 4)

Header::Header()
    : b_shift(9),
      s_shift(6),
      num_bat(0),
      dirent_start(0),
      threshold(4096),
      sbat_start(0),
      num_sbat(0),
      mbat_start(0),
      num_mbat(0) {
  std::memcpy(signature, ssfunctions_magic, sizeof signature);
  std::fill(bat_blocks, bat_blocks + HeaderBatBlocks, AllocTable::Avail);
}

void Header::load(const unsigned char* buffer) {
  std::memcpy(signature, buffer, sizeof signature);
  b_shift = readU16(buffer + 30);
  s_shift = readU16(buffer + 32);
  num_bat = readU32(buffer + 44);
  dirent_start = readU32(buffer + 48);
  threshold = readU32(buffer + 56);
  sbat_start = readU32(buffer + 60);
  num_sbat = readU32(buffer + 64);
  mbat_start = readU32(buffer + 68);
  num_mbat = readU32(buffer + 72);
  for (std::uint32_t i = 0; i < HeaderBatBlocks; ++i) {
    bat_blocks[i] = readU32(buffer + 76 + 4 * i);
  }
}

bool Header::valid() const {
  if (threshold != 4096) {
    return false;
  }
  if (num_bat == 0) {
    return false;
  }
  // A master block of 512 bytes lists 127 table blocks; one of 4096 bytes
  // lists 1023, so counting 127 for every block size would refuse a sound
  // file of 4096-byte blocks past about 1 GB. Whatever the 127-per-block
  // count (taken modulo 2^32, as it always was) accepts stays accepted.
  if (num_bat > HeaderBatBlocks &&
      num_bat > std::uint32_t(num_mbat * 127u + HeaderBatBlocks)) {
    const std::uint64_t perBlock = b_shift > 9 && b_shift <= 30
                                       ? (std::uint64_t(1) << b_shift) / 4 - 1
                                       : 0;
    if (num_bat > std::uint64_t(num_mbat) * perBlock + HeaderBatBlocks) {
      return false;
    }
  }
  if (num_bat < HeaderBatBlocks && num_mbat != 0) {
    return false;
  }
  if (s_shift > b_shift) {
    return false;
  }
  if (b_shift <= 6) {
    return false;
  }
  if (b_shift > 30) {
    return false;
  }
  return true;
}

void Header::save(unsigned char* buffer) const {
  std::memset(buffer, 0, Size);
  std::memcpy(buffer, ssfunctions_magic, sizeof ssfunctions_magic);
  writeU16(buffer + 24, 0x003E);
  writeU16(buffer + 26, 3);
  writeU16(buffer + 28, 0xFFFE);
  writeU16(buffer + 30, b_shift);
  writeU16(buffer + 32, s_shift);
  writeU32(buffer + 44, num_bat);
  writeU32(buffer + 48, dirent_start);
  writeU32(buffer + 56, threshold);
  writeU32(buffer + 60, sbat_start);
  writeU32(buffer + 64, num_sbat);
  writeU32(buffer + 68, mbat_start);
  writeU32(buffer + 72, num_mbat);
  for (std::uint32_t i = 0; i < HeaderBatBlocks; ++i) {
    writeU32(buffer + 76 + 4 * i, bat_blocks[i]);
  }
}

void Header::debug() const {
  std::cout << std::endl;
  std::cout << "b_shift " << b_shift << std::endl;
  std::cout << "s_shift " << s_shift << std::endl;
  std::cout << "num_bat " << num_bat << std::endl;
  std::cout << "dirent_start " << dirent_start << std::endl;
  std::cout << "threshold " << threshold << std::endl;
  std::cout << "sbat_start " << sbat_start << std::endl;
  std::cout << "num_sbat " << num_sbat << std::endl;
  std::cout << "mbat_start " << mbat_start << std::endl;
  std::cout << "num_mbat " << num_mbat << std::endl;
  std::cout << "bat blocks: ";
  const std::uint32_t shown = std::min(num_bat, HeaderBatBlocks);
  for (std::uint32_t i = 0; i < shown; ++i) {
    std::cout << bat_blocks[i] << " ";
  }
  std::cout << std::endl;
}

// ------------------------------------------------------------ AllocTable

AllocTable::AllocTable() : blockSize(4096), entries(128, Avail) {}

void AllocTable::resize(std::uint32_t n) {
  entries.resize(n, Avail);
}

void AllocTable::set(std::uint32_t index, std::uint32_t value) {
  if (index >= count()) {
    resize(index + 1);
  }
  entries[index] = value;
}

std::vector<std::uint32_t> AllocTable::follow(std::uint32_t start) const {
  return followPrefix(start, count(), nullptr);
}

// Brent's cycle finding: constant memory, and steps linear in the part of
// the chain that is looked at. The chain x0 = start, x(k+1) = entry x(k)
// ends at a link that is no index; a damaged table may instead make it run
// into a loop, and then we stop before the first block met twice.
std::vector<std::uint32_t> AllocTable::followPrefix(std::uint32_t start,
                                                    std::uint32_t limit,
                                                    bool* complete) const {
  std::vector<std::uint32_t> chain;
  const std::uint32_t n = count();
  if (complete != nullptr) {
    *complete = true;
  }
  if (start >= n) {
    return chain;
  }
  const std::uint32_t end = n;  // no index is n or above
  auto next = [&](std::uint32_t p) {
    const std::uint32_t q = entries[p];
    return q < n ? q : end;
  };

  // Should the first `limit` blocks hold a repeat, Brent finds the loop
  // within 4 * limit steps; past that the first `limit` blocks are distinct.
  const std::uint64_t cap = 4 * std::uint64_t(limit) + 4;
  std::uint64_t power = 1;
  std::uint64_t lambda = 1;
  std::uint64_t steps = 1;
  std::uint32_t tortoise = start;
  std::uint32_t hare = next(start);
  std::uint64_t distinct = 0;  // length of the chain up to its end or loop
  bool known = true;
  while (true) {
    if (hare == end) {
      distinct = steps;
      break;
    }
    if (tortoise == hare) {
      std::uint32_t t = start;
      std::uint32_t h = start;
      for (std::uint64_t i = 0; i < lambda; ++i) {
        h = next(h);
      }
      std::uint64_t mu = 0;
      while (t != h) {
        t = next(t);
        h = next(h);
        ++mu;
      }
      distinct = mu + lambda;
      break;
    }
    if (steps >= cap) {
      known = false;
      break;
    }
    if (power == lambda) {
      tortoise = hare;
      power *= 2;
      lambda = 0;
    }
    hare = next(hare);
    ++lambda;
    ++steps;
  }

  const std::uint64_t take =
      known ? std::min<std::uint64_t>(distinct, limit) : std::uint64_t(limit);
  if (complete != nullptr) {
    *complete = known && distinct <= limit;
  }
  chain.reserve(take);
  std::uint32_t p = start;
  for (std::uint64_t i = 0; i < take; ++i) {
    chain.push_back(p);
    p = next(p);
  }
  return chain;
}

void AllocTable::load(const unsigned char* buffer, std::uint32_t length) {
  resize(length / 4);
  // count() whole entries: every read below lies inside `length`.
  for (std::uint32_t i = 0; i < count(); ++i) {
    entries[i] = readU32(buffer + 4 * i);
  }
}

void AllocTable::save(unsigned char* buffer) const {
  for (std::uint32_t i = 0; i < count(); ++i) {
    writeU32(buffer + 4 * i, entries[i]);
  }
}

std::uint32_t AllocTable::unused() {
  for (std::uint32_t i = 0; i < count(); ++i) {
    if (entries[i] == Avail) {
      return i;
    }
  }
  const std::uint32_t first = count();
  resize(first + 10);
  return first;
}

void AllocTable::setChain(const std::vector<std::uint32_t>& chain) {
  if (chain.empty()) {
    return;
  }
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    set(chain[i], chain[i + 1]);
  }
  set(chain.back(), Eof);
}

void AllocTable::preserve(std::uint32_t n) {
  if (n == 0) {
    return;
  }
  if (std::find(entries.begin(), entries.end(), Avail) == entries.end()) {
    resize(count() + 10);
  }
}

void AllocTable::debug() const {
  std::cout << "block size " << count() << std::endl;
  for (std::uint32_t i = 0; i < count(); ++i) {
    const std::uint32_t v = entries[i];
    if (v == Avail) {
      continue;
    }
    std::cout << i << ": ";
    if (v == Eof) {
      std::cout << "[eof]";
    } else if (v == Bat) {
      std::cout << "[bat]";
    } else if (v == MetaBat) {
      std::cout << "[metabat]";
    } else {
      std::cout << v;
    }
    std::cout << std::endl;
  }
}

// --------------------------------------------------------------- DirTree

// On-disk entry, 128 bytes:
//   0 name, UTF-16LE (64)   68 left sibling (4)    116 start block (4)
//  64 name length (2)       72 right sibling (4)   120 size, low 32 bits
//  66 type (1)              76 child (4)           124 size, high 32 bits
//  67 colour (1)            80 class id, state bits, times (36)

DirTree::DirTree() {
  clear();
}

void DirTree::clear() {
  entries.clear();
  DirEntry root;
  root.valid = true;
  root.name = "Root Entry";
  root.dir = true;
  root.size = 0;
  root.start = End;
  root.prev = End;
  root.next = End;
  root.child = End;
  entries.push_back(root);
  forgetLookups();
}

void DirTree::forgetLookups() {
  lookups.clear();
  lookupEntries = 0;
  listedStamp.clear();
  stamp = 0;
}

DirEntry* DirTree::entry(std::uint32_t index) {
  return index < entryCount() ? &entries[index] : nullptr;
}

const DirEntry* DirTree::entry(std::uint32_t index) const {
  return index < entryCount() ? &entries[index] : nullptr;
}

int DirTree::indexOf(const DirEntry* e) const {
  if (e == nullptr || entries.empty()) {
    return -1;
  }
  // std::less gives a total order even for pointers into other objects.
  std::less<const DirEntry*> before;
  const DirEntry* first = entries.data();
  const DirEntry* last = first + entries.size();
  if (before(e, first) || !before(e, last)) {
    return -1;
  }
  return static_cast<int>(e - first);
}

void dirtree_find_siblings(const DirTree* tree,
                           std::vector<std::uint32_t>& result,
                           std::uint32_t index) {
  const std::uint32_t n = tree->entryCount();
  std::vector<std::uint32_t>& listed = tree->listedStamp;
  if (listed.size() != n) {
    listed.assign(n, 0);
    tree->stamp = 0;
  }
  // A fresh stamp per walk marks "already listed" without clearing.
  if (++tree->stamp == 0) {
    std::fill(listed.begin(), listed.end(), 0);
    tree->stamp = 1;
  }
  const std::uint32_t mark = tree->stamp;
  for (std::uint32_t i : result) {
    if (i < n) {
      listed[i] = mark;
    }
  }

  // An explicit stack in place of recursion: a sibling chain may be as long
  // as the directory. The right sibling is pushed under the left one, so it
  // is tested only once the whole left subtree has been listed.
  std::vector<std::uint32_t> pending{index};
  while (!pending.empty()) {
    const std::uint32_t i = pending.back();
    pending.pop_back();
    if (i >= n || !tree->entries[i].valid || listed[i] == mark) {
      continue;
    }
    listed[i] = mark;
    result.push_back(i);
    const DirEntry& e = tree->entries[i];
    // A link of 0 means none: the root is never anyone's sibling.
    if (e.next != 0 && e.next < n) {
      pending.push_back(e.next);
    }
    if (e.prev != 0 && e.prev < n) {
      pending.push_back(e.prev);
    }
  }
}

std::vector<std::uint32_t> DirTree::children(std::uint32_t index) const {
  std::vector<std::uint32_t> result;
  const DirEntry* e = entry(index);
  if (e != nullptr && e->valid && e->child < entryCount()) {
    dirtree_find_siblings(this, result, e->child);
  }
  return result;
}

int DirTree::parent(std::uint32_t index) const {
  for (std::uint32_t j = 0; j < entryCount(); ++j) {
    const std::vector<std::uint32_t> kids = children(j);
    if (std::find(kids.begin(), kids.end(), index) != kids.end()) {
      return static_cast<int>(j);
    }
  }
  return -1;
}

std::string DirTree::fullName(std::uint32_t index) const {
  if (index >= entryCount()) {
    return std::string();
  }
  if (index == 0) {
    return "/";
  }
  std::string result = "/" + entries[index].name;
  int p = parent(index);
  // A damaged directory may make the parents loop; no real path is longer
  // than the directory.
  for (std::uint32_t steps = 0; p > 0 && steps < entryCount(); ++steps) {
    const DirEntry& ancestor = entries[static_cast<std::uint32_t>(p)];
    if (ancestor.valid && ancestor.dir) {
      result = "/" + ancestor.name + result;
    }
    p = parent(static_cast<std::uint32_t>(p));
  }
  return result;
}

std::uint32_t DirTree::findChild(std::uint32_t index,
                                 const std::string& name) const {
  const DirEntry* e = entry(index);
  if (e == nullptr || !e->valid || e->child >= entryCount()) {
    return End;
  }
  const std::uint32_t root = e->child;
  auto cached = lookups.find(root);
  if (cached == lookups.end()) {
    std::vector<std::uint32_t> kids;
    dirtree_find_siblings(this, kids, root);
    // Overlapping trees of a damaged directory could make the maps together
    // far larger than the directory: start again rather than grow.
    if (lookupEntries + kids.size() > 4 * std::size_t(entryCount()) + 1024) {
      lookups.clear();
      lookupEntries = 0;
    }
    std::unordered_map<std::string, std::uint32_t> byName;
    for (std::uint32_t k : kids) {
      // Index 0 never counts as found, and one-character names never match.
      if (k != 0 && entries[k].name.size() >= 2) {
        byName[entries[k].name] = k;  // the last in listing order wins
      }
    }
    lookupEntries += byName.size();
    cached = lookups.emplace(root, std::move(byName)).first;
  }
  auto hit = cached->second.find(name);
  return hit == cached->second.end() ? End : hit->second;
}

namespace {

// Components of a path, one leading "/" skipped, a trailing "/" adding none.
template <typename Visit>
bool forEachComponent(const std::string& path, Visit visitComponent) {
  std::size_t pos = (!path.empty() && path[0] == '/') ? 1 : 0;
  while (pos < path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string::npos) {
      slash = path.size();
    }
    if (!visitComponent(path.substr(pos, slash - pos))) {
      return false;
    }
    pos = slash + 1;
  }
  return true;
}

}  // namespace

std::uint32_t DirTree::find(const std::string& path) const {
  if (path.empty() || entries.empty()) {
    return End;
  }
  std::uint32_t idx = 0;
  if (path == "/") {
    return idx;
  }
  const bool found = forEachComponent(path, [&](const std::string& part) {
    idx = findChild(idx, part);
    return idx != End;
  });
  return found ? idx : End;
}

DirEntry* DirTree::entry(const std::string& path, bool create) {
  if (!create) {
    return entry(find(path));
  }
  if (path.empty() || entries.empty()) {
    return nullptr;
  }
  if (path == "/") {
    return entry(0);
  }
  std::uint32_t idx = 0;
  forEachComponent(path, [&](const std::string& part) {
    std::uint32_t found = findChild(idx, part);
    if (found != End) {
      idx = found;
      return true;
    }
    DirEntry made;
    made.valid = true;
    made.name = part;
    made.dir = false;
    made.size = 0;
    made.start = 0;
    made.prev = End;
    made.child = End;
    made.next = entries[idx].child;
    entries.push_back(made);
    const std::uint32_t madeIndex = entryCount() - 1;
    entries[idx].child = madeIndex;
    forgetLookups();
    idx = madeIndex;
    return true;
  });
  return entry(idx);
}

void DirTree::load(const unsigned char* buffer, std::uint32_t length) {
  entries.clear();
  forgetLookups();
  const std::uint32_t count = length / EntrySize;
  entries.reserve(count);
  // Whole 128-byte entries only: every read below lies inside `length`.
  for (std::uint32_t i = 0; i < count; ++i) {
    const unsigned char* p = buffer + std::size_t(EntrySize) * i;
    const std::uint32_t nameLength = readU16(p + 64);
    const std::uint32_t cappedLength = std::min<std::uint32_t>(nameLength, 64);
    DirEntry e;
    // The low byte of each UTF-16 code unit; a zero low byte ends the name.
    for (std::uint32_t j = 0; j < cappedLength && p[j] != 0; j += 2) {
      e.name += static_cast<char>(p[j]);
    }
    if (p[0] <= 31 && !e.name.empty()) {
      e.name.erase(0, 1);
    }
    const unsigned char type = p[66];
    e.valid = (type == 1 || type == 2 || type == 5) && nameLength != 0;
    e.dir = type != 2;
    e.start = readU32(p + 116);
    e.size = readU32(p + 120);
    e.prev = readU32(p + 68);
    e.next = readU32(p + 72);
    e.child = readU32(p + 76);
    entries.push_back(std::move(e));
  }
}

void DirTree::save(unsigned char* buffer) const {
  std::memset(buffer, 0, size());
  for (std::uint32_t i = 0; i < entryCount(); ++i) {
    unsigned char* p = buffer + std::size_t(EntrySize) * i;
    const DirEntry& e = entries[i];
    std::string name = i == 0 ? std::string("Root Entry") : e.name;
    if (name.size() > 31) {
      name.resize(31);
    }
    for (std::size_t j = 0; j < name.size(); ++j) {
      p[2 * j] = static_cast<unsigned char>(name[j]);
    }
    writeU16(p + 64, static_cast<std::uint32_t>(2 * name.size() + 2));
    p[66] = i == 0 ? 5 : (e.dir ? 1 : 2);
    p[67] = 1;
    const bool storage = i == 0 || e.dir;
    writeU32(p + 68, i == 0 ? End : e.prev);
    writeU32(p + 72, i == 0 ? End : e.next);
    writeU32(p + 76, e.child);
    writeU32(p + 116, storage ? 0xFFFFFFFF : e.start);
    writeU32(p + 120, storage ? 0 : e.size);
  }
}

void DirTree::debug() const {
  auto link = [](std::uint32_t v) {
    return v == End ? std::string("-") : std::to_string(v);
  };
  for (std::uint32_t i = 0; i < entryCount(); ++i) {
    const DirEntry& e = entries[i];
    std::cout << i << ": ";
    if (!e.valid) {
      std::cout << "INVALID ";
    }
    std::cout << e.name << " ";
    std::cout << (e.dir ? "(Dir) " : "(File) ");
    std::cout << e.size << " ";
    std::cout << "s:" << e.start << " ";
    std::cout << "(" << link(e.child) << " " << link(e.prev) << ":"
              << link(e.next) << ")" << std::endl;
  }
}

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
  isOpen = false;
  cachedContainerIndex = 0xFFFFFFFF;
  windowFill = 0;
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

std::uint32_t StorageIO::blocksInFile() const {
  const std::uint32_t size = bigBlockTable->blockSize;
  return fileSize > size ? (fileSize - 1) / size : 0;
}

namespace {
// Reads up to this long go through the window; longer ones go straight
// into the caller's buffer.
const std::uint32_t kWindowSize = 1u << 16;
const std::uint32_t kWindowedRead = kWindowSize / 4;
}  // namespace

bool StorageIO::readAt(std::uint64_t offset, unsigned char* data,
                       std::uint32_t length) {
  if (!file.is_open() || !file.good()) {
    std::memset(data, 0, length);
    return false;
  }
  const std::uint32_t present =
      offset >= fileSize ? 0
                         : static_cast<std::uint32_t>(std::min<std::uint64_t>(
                               length, fileSize - offset));
  std::uint32_t got = 0;
  if (present > 0 && present <= kWindowedRead) {
    if (offset < windowStart || offset + present > windowStart + windowFill) {
      window.resize(kWindowSize);
      const std::uint32_t want = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(kWindowSize, fileSize - offset));
      file.seekg(static_cast<std::streamoff>(offset));
      file.read(reinterpret_cast<char*>(window.data()), want);
      windowStart = offset;
      windowFill = static_cast<std::uint32_t>(file.gcount());
      ++fileReads;
    }
    if (offset >= windowStart) {
      got = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(present, windowStart + windowFill - offset));
      std::memcpy(data, window.data() + (offset - windowStart), got);
    }
  } else if (present > 0) {
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(data), present);
    got = static_cast<std::uint32_t>(file.gcount());
    ++fileReads;
  }
  std::memset(data + got, 0, length - got);
  return true;
}

std::uint32_t StorageIO::loadBigBlocks(const std::vector<std::uint32_t>& blocks,
                                       unsigned char* data,
                                       std::uint32_t limit) {
  if (data == nullptr || !file.is_open() || !file.good() || blocks.empty() ||
      limit == 0) {
    return 0;
  }
  const std::uint64_t size = bigBlockTable->blockSize;
  std::uint32_t count = 0;
  std::size_t i = 0;
  while (i < blocks.size() && count < limit) {
    // Whole blocks that follow each other on disk are read in one go. A block
    // cut short by the end of the file ends its run: the next block's bytes
    // follow the bytes that were there, as block by block they would.
    const std::uint64_t offset = (std::uint64_t(blocks[i]) + 1) * size;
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
  if (data == nullptr || !file.is_open() || !file.good()) {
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
    const std::uint64_t offset =
        (std::uint64_t(containerBlocks[containerIndex]) + 1) * size;
    readAt(offset, cachedContainer.data(), size);
    cachedContainerIndex = containerIndex;
  }
  return cachedContainer.data();
}

namespace {
const std::uint32_t kCachedContainerLimit = 1u << 16;
}

std::uint32_t StorageIO::loadSmallBlocks(
    const std::vector<std::uint32_t>& blocks, unsigned char* data,
    std::uint32_t limit) {
  if (data == nullptr || !file.is_open() || !file.good() || blocks.empty() ||
      limit == 0) {
    return 0;
  }
  const std::uint64_t bigSize = bigBlockTable->blockSize;
  const std::uint64_t smallSize = smallBlockTable->blockSize;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < blocks.size() && count < limit; ++i) {
    const std::uint64_t position = blocks[i] * smallSize;
    const std::uint64_t containerIndex = position / bigSize;
    if (containerIndex >= containerBlocks.size()) {
      break;
    }
    const std::uint64_t offset = position % bigSize;
    const std::uint32_t length =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {bigSize - offset, std::uint64_t(limit - count), smallSize}));
    const std::uint32_t index = static_cast<std::uint32_t>(containerIndex);
    if (bigSize <= kCachedContainerLimit) {
      std::memcpy(data + count, containerBlock(index) + offset, length);
    } else {
      readAt((std::uint64_t(containerBlocks[index]) + 1) * bigSize + offset,
             data + count, length);
    }
    count += length;
  }
  return count;
}

std::uint32_t StorageIO::loadSmallBlock(std::uint32_t block,
                                        unsigned char* data,
                                        std::uint32_t limit) {
  if (data == nullptr || !file.is_open() || !file.good()) {
    return 0;
  }
  return loadSmallBlocks(std::vector<std::uint32_t>{block}, data, limit);
}

void StorageIO::load() {
  resultCode = Storage::CannotOpen;
  cachedContainerIndex = 0xFFFFFFFF;
  windowFill = 0;
  // A failed earlier load leaves the file open; start from a fresh stream.
  if (file.is_open()) {
    file.close();
  }
  file.clear();
  // Unbuffered: reads go to the system in the sizes asked for, and the
  // window keeps what short reads want.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(fileName, std::ios::in | std::ios::binary);
  if (!file.good()) {
    return;
  }
  file.seekg(0, std::ios::end);
  const std::streamoff end = file.tellg();
  fileSize = end > 0 ? static_cast<std::uint32_t>(end) : 0;
  file.seekg(0);

  // A file shorter than the header leaves the stream failed: its missing
  // bytes read as zero, and every later block load delivers nothing.
  unsigned char headerBytes[Header::Size] = {};
  file.read(reinterpret_cast<char*>(headerBytes), Header::Size);
  ++fileReads;
  header->load(headerBytes);

  resultCode = Storage::BadSignature;
  for (int i = 0; i < 8; ++i) {
    if (header->signature[i] != ssfunctions_magic[i]) {
      return;
    }
  }
  resultCode = Storage::BadHeader;
  if (!header->valid() || header->threshold != 4096) {
    return;
  }
  bigBlockTable->blockSize = 1u << header->b_shift;
  smallBlockTable->blockSize = 1u << header->s_shift;
  const std::uint32_t blockSize = bigBlockTable->blockSize;

  // No list needs more blocks than the file has: a sound file holds its
  // tables, directory and container blocks among its own blocks.
  const std::uint32_t fileBlocks = blocksInFile();

  std::vector<std::uint32_t> blocks(std::min(header->num_bat, fileBlocks), 0);
  const std::uint32_t fromHeader = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(blocks.size()), Header::HeaderBatBlocks);
  std::copy(header->bat_blocks, header->bat_blocks + fromHeader,
            blocks.begin());
  if (header->num_bat > Header::HeaderBatBlocks && header->num_mbat != 0) {
    // The master blocks go on where the header stops: 4-byte entries, the
    // last of each block naming the next one.
    const std::uint32_t perBlock = blockSize / 4 - 1;
    std::uint32_t filled = fromHeader;
    std::uint32_t block = header->mbat_start;
    std::vector<unsigned char> buffer;
    for (std::uint32_t k = 0; k < header->num_mbat && filled < blocks.size();
         ++k) {
      const std::uint32_t wanted = std::min<std::uint32_t>(
          perBlock, std::uint32_t(blocks.size()) - filled);
      // Only the entries still wanted, and the link: a block may be 1 GiB.
      buffer.assign(std::size_t(wanted) * 4, 0);
      unsigned char link[4] = {};
      const std::uint64_t offset = (std::uint64_t(block) + 1) * blockSize;
      if (file.is_open() && file.good()) {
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
  }

  std::vector<unsigned char> image;
  auto loadImage = [&](const std::vector<std::uint32_t>& list) {
    const std::uint64_t n = std::uint64_t(list.size()) * blockSize;
    image.assign(n, 0);
    if (n != 0) {
      loadBigBlocks(list, image.data(), static_cast<std::uint32_t>(n));
    }
  };

  loadImage(blocks);
  if (!image.empty()) {
    bigBlockTable->load(image.data(), static_cast<std::uint32_t>(image.size()));
  }

  blocks = bigBlockTable->followPrefix(header->sbat_start, fileBlocks, nullptr);
  loadImage(blocks);
  if (!image.empty()) {
    smallBlockTable->load(image.data(),
                          static_cast<std::uint32_t>(image.size()));
  }

  blocks =
      bigBlockTable->followPrefix(header->dirent_start, fileBlocks, nullptr);
  loadImage(blocks);
  directory->load(image.data(), static_cast<std::uint32_t>(image.size()));
  const std::uint32_t rootStart =
      image.size() >= DirTree::EntrySize ? readU32(image.data() + 116) : 0;
  const bool haveRoot = !blocks.empty();
  image = std::vector<unsigned char>();

  containerBlocks.clear();
  if (haveRoot) {
    containerBlocks =
        bigBlockTable->followPrefix(rootStart, fileBlocks, nullptr);
  }
  resultCode = Storage::Success;
  isOpen = true;
}

StreamIO* StorageIO::streamIO(const std::string& path) {
  if (path.empty()) {
    return nullptr;
  }
  DirEntry* e = directory->entry(path, false);
  if (e == nullptr || e->dir) {
    return nullptr;
  }
  StreamIO* reader = new StreamIO(this, e);
  reader->fullPath = path;
  return reader;
}

// --------------------------------------------------------------- Storage

Storage::Storage(const std::string& fileName)
    : storageIO(new StorageIO(this, fileName)) {}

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

// -------------------------------------------------------------- StreamIO

StreamIO::StreamIO(StorageIO* io, DirEntry* e)
    : storageIO(io),
      entry(e),
      eofFlag(false),
      failFlag(false),
      position(0),
      cacheFill(0),
      cacheStart(0) {}

bool StreamIO::small() const {
  return entry->size < storageIO->header->threshold;
}

std::uint32_t StreamIO::streamBlockSize() const {
  return small() ? storageIO->smallBlockTable->blockSize
                 : storageIO->bigBlockTable->blockSize;
}

void StreamIO::extendChain(std::uint64_t blocks) {
  if (chainComplete || blockChain.size() >= blocks) {
    return;
  }
  const AllocTable& table =
      small() ? *storageIO->smallBlockTable : *storageIO->bigBlockTable;
  // A sound file keeps a big stream's blocks among its own, each once: no
  // chain needs more blocks than the file has. One that claims more runs
  // past the end of the file, and would otherwise deliver up to a thousand
  // times the file's size. (A small stream is below 4096 bytes anyway.)
  const std::uint64_t most =
      small() ? table.count() : storageIO->blocksInFile();
  // Doubling keeps repeated small extensions linear in the chain in all.
  const std::uint64_t target = std::min<std::uint64_t>(
      {std::max<std::uint64_t>(
           {blocks, 2 * std::uint64_t(blockChain.size()), 16}),
       most, table.count()});
  blockChain = table.followPrefix(
      entry->start, static_cast<std::uint32_t>(target), &chainComplete);
  if (target == most) {
    chainComplete = true;
  }
}

std::uint32_t StreamIO::deliverable(std::uint32_t pos, std::uint32_t limit) {
  if (limit == 0) {
    return 0;
  }
  const std::uint64_t size = streamBlockSize();
  const std::uint64_t index = pos / size;
  const std::uint64_t offset = pos % size;
  extendChain((std::uint64_t(pos) + limit - 1) / size + 1);
  if (index >= blockChain.size()) {
    return 0;
  }
  const std::uint64_t available = (blockChain.size() - index) * size - offset;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, available));
}

std::uint32_t StreamIO::read(std::uint32_t pos, unsigned char* data,
                             std::uint32_t limit) {
  if (data == nullptr || limit == 0) {
    return 0;
  }
  const std::uint32_t count = deliverable(pos, limit);
  if (count == 0) {
    return 0;
  }
  const std::uint64_t size = streamBlockSize();
  std::size_t index = static_cast<std::size_t>(pos / size);
  std::uint64_t offset = pos % size;
  std::uint32_t done = 0;
  if (small()) {
    // Bytes of a block that cannot be loaded are counted all the same; ours
    // read as zero.
    while (done < count) {
      const std::uint32_t n = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(size - offset, count - done));
      const std::uint64_t miniOffset = blockChain[index] * size + offset;
      const std::uint64_t bigSize = storageIO->bigBlockTable->blockSize;
      const std::uint64_t containerIndex = miniOffset / bigSize;
      if (!storageIO->file.is_open() || !storageIO->file.good() ||
          containerIndex >= storageIO->containerBlocks.size()) {
        std::memset(data + done, 0, n);
      } else if (bigSize <= kCachedContainerLimit) {
        const unsigned char* block = storageIO->containerBlock(
            static_cast<std::uint32_t>(containerIndex));
        std::memcpy(data + done, block + miniOffset % bigSize, n);
      } else {
        storageIO->readAt(
            (std::uint64_t(storageIO->containerBlocks[containerIndex]) + 1) *
                    bigSize +
                miniOffset % bigSize,
            data + done, n);
      }
      done += n;
      offset = 0;
      ++index;
    }
    return count;
  }
  // Big blocks: one file read per run of consecutive blocks, straight into
  // the caller's buffer.
  while (done < count) {
    const std::uint64_t fileOffset =
        (std::uint64_t(blockChain[index]) + 1) * size + offset;
    std::uint64_t length = std::min<std::uint64_t>(size - offset, count - done);
    std::size_t run = 1;
    while (done + length < count && index + run < blockChain.size() &&
           blockChain[index + run] == blockChain[index] + run) {
      length += std::min<std::uint64_t>(size, count - done - length);
      ++run;
    }
    storageIO->readAt(fileOffset, data + done,
                      static_cast<std::uint32_t>(length));
    done += static_cast<std::uint32_t>(length);
    index += run;
    offset = 0;
  }
  return count;
}

std::uint32_t StreamIO::read(unsigned char* data, std::uint32_t limit) {
  const std::uint32_t count = read(position, data, limit);
  position += count;
  return count;
}

int StreamIO::getch() {
  if (position >= entry->size) {
    return -1;
  }
  const std::uint64_t end = std::uint64_t(cacheStart) + cacheFill;
  if (position < cacheStart || position >= end) {
    cacheBuffer.resize(4096);
    cacheStart = position & ~std::uint32_t(4095);
    const std::uint32_t want =
        std::min<std::uint32_t>(4096, entry->size - cacheStart);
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
  DirEntry* e = io->directory->entry(index);
  // Path lookup only ever finds valid entries, and the root by "/".
  if (e != nullptr && !e->dir && (e->valid || index == 0)) {
    reader.reset(new StreamIO(io, e));
    reader->fullPath = path;
  }
}

Stream::~Stream() = default;

std::uint32_t Stream::size() {
  return reader ? reader->entry->size : 0;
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

}  // namespace SSFUNCTIONS
