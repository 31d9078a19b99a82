// Read-only access to OLE2 compound files: header, allocation tables,
// directory, and streams addressed by "/"-separated paths. Every number read
// from the file is a claim, checked against the bytes the file holds: nothing
// here allocates or loops on a count that the file cannot back with bytes.
// Nothing in this namespace throws but the allocator.

#ifndef KIVMSG_CONTAINER_SSFUNCTIONS_H_
#define KIVMSG_CONTAINER_SSFUNCTIONS_H_

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace SSFUNCTIONS {

// Little-endian, unaligned, unchecked: the caller proves the bytes exist.
inline std::uint32_t readU16(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}
inline std::uint32_t readU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
         std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void writeU16(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
inline void writeU32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

extern const unsigned char ssfunctions_magic[8];

// The decoded 512-byte file header.
class Header {
 public:
  static constexpr std::uint32_t Size = 512;
  static constexpr std::uint32_t HeaderBatBlocks = 109;

  unsigned char signature[8];
  std::uint32_t b_shift;
  std::uint32_t s_shift;
  std::uint32_t num_bat;
  std::uint32_t dirent_start;
  std::uint32_t threshold;
  std::uint32_t sbat_start;
  std::uint32_t num_sbat;
  std::uint32_t mbat_start;
  std::uint32_t num_mbat;
  std::uint32_t bat_blocks[HeaderBatBlocks];

  Header();
  // Fills every field from 512 bytes; checks nothing, not even the signature.
  void load(const unsigned char* buffer);
  [[nodiscard]] bool valid() const;
  void save(unsigned char* buffer) const;
  void debug() const;
};

// An allocation table: entry i names the block after block i, or a special
// value. Owned by the StorageIO that loaded it.
class AllocTable {
 public:
  static constexpr std::uint32_t Avail = 0xFFFFFFFF;
  static constexpr std::uint32_t Eof = 0xFFFFFFFE;
  static constexpr std::uint32_t Bat = 0xFFFFFFFD;
  static constexpr std::uint32_t MetaBat = 0xFFFFFFFC;

  std::uint32_t blockSize;
  std::vector<std::uint32_t> entries;

  AllocTable();
  std::uint32_t count() const {
    return static_cast<std::uint32_t>(entries.size());
  }
  std::uint32_t size() const { return count() * 4; }
  void resize(std::uint32_t n);
  void set(std::uint32_t index, std::uint32_t value);
  // Unchecked, as the format's own decoders are: index < count().
  std::uint32_t operator[](std::uint32_t index) const { return entries[index]; }
  // The chain from `start`. It ends at the first link that is no index of
  // the table, and before the first block it has already passed, so it is
  // never longer than count(); time and memory are linear in its length.
  [[nodiscard]] std::vector<std::uint32_t> follow(std::uint32_t start) const;
  // The first `limit` blocks of follow(start), without walking the rest of
  // the chain (a stream needs only as many blocks as it reads). `complete`
  // tells whether the result is the whole chain.
  [[nodiscard]] std::vector<std::uint32_t> followPrefix(std::uint32_t start,
                                                        std::uint32_t limit,
                                                        bool* complete) const;
  // What followPrefix(start, limit, ...) gives, without the blocks: how
  // many, the last of them (`start` when none), and whether they are the
  // whole chain.
  struct ChainPrefix {
    std::uint32_t length;
    std::uint32_t last;
    bool complete;
  };
  [[nodiscard]] ChainPrefix measurePrefix(std::uint32_t start,
                                          std::uint32_t limit) const;
  // How a chain that follow() or followPrefix() gave for `start` ended: at
  // the end mark (or, empty, at no start at all), before a block it had
  // passed, at a link that is no index of the table, or cut at the limit
  // with more to come (`complete` false). `link` is the link it ended at.
  struct ChainEnd {
    enum Kind { EndMark, Repeat, NoIndex, Cut } kind;
    std::uint32_t link;
  };
  [[nodiscard]] ChainEnd endOf(std::uint32_t start,
                               const std::vector<std::uint32_t>& chain,
                               bool complete) const;
  [[nodiscard]] ChainEnd endOf(std::uint32_t start,
                               const ChainPrefix& prefix) const;
  void load(const unsigned char* buffer, std::uint32_t length);
  void save(unsigned char* buffer) const;
  std::uint32_t unused();
  void setChain(const std::vector<std::uint32_t>& chain);
  void preserve(std::uint32_t n);
  void debug() const;
};

// One decoded directory entry; copied by value. The flags go last, so that
// an entry takes 56 bytes rather than 64 (a directory may hold a million).
class DirEntry {
 public:
  std::string name;
  std::uint32_t size = 0;
  std::uint32_t start = 0;
  std::uint32_t prev = 0;
  std::uint32_t next = 0;
  std::uint32_t child = 0;
  bool valid = false;
  bool dir = false;
};

class DirTree;
class StorageIO;
void dirtree_find_siblings(const DirTree* tree,
                           std::vector<std::uint32_t>& result,
                           std::uint32_t index);

// The directory: entries by on-disk position, index 0 the root. Owned by the
// StorageIO that loaded it; it does not change after load() unless an entry
// is created by path.
class DirTree {
 public:
  static constexpr std::uint32_t End = 0xFFFFFFFF;
  static constexpr std::uint32_t EntrySize = 128;
  // Where the fields of an entry lie in its 128 bytes: the name, UTF-16LE
  // in the 64 bytes from 0; its length in bytes, the terminator counted;
  // the type; the colour (0 red, 1 black); the left, right and child links;
  // a stream's first block and its size.
  static constexpr std::uint32_t NameLengthOffset = 64;
  static constexpr std::uint32_t TypeOffset = 66;
  static constexpr std::uint32_t ColourOffset = 67;
  static constexpr std::uint32_t PrevOffset = 68;
  static constexpr std::uint32_t NextOffset = 72;
  static constexpr std::uint32_t ChildOffset = 76;
  static constexpr std::uint32_t StartOffset = 116;
  static constexpr std::uint32_t SizeOffset = 120;
  // The types an entry in use has.
  static constexpr unsigned char StorageType = 1;
  static constexpr unsigned char StreamType = 2;
  static constexpr unsigned char RootType = 5;

  std::vector<DirEntry> entries;
  // Where child lists note links that repeat or lead nowhere; none for a
  // directory of its own.
  StorageIO* notes = nullptr;

  DirTree();
  void clear();
  std::uint32_t entryCount() const {
    return static_cast<std::uint32_t>(entries.size());
  }
  DirEntry* entry(std::uint32_t index) {
    return index < entryCount() ? &entries[index] : nullptr;
  }
  const DirEntry* entry(std::uint32_t index) const {
    return index < entryCount() ? &entries[index] : nullptr;
  }
  // The entry at `index` where it can be read as a stream: one in use that
  // is no storage, or the root's (path lookup finds only valid entries, and
  // the root by "/"); else null.
  const DirEntry* streamEntry(std::uint32_t index) const {
    const DirEntry* e = entry(index);
    return e != nullptr && !e->dir && (e->valid || index == 0) ? e : nullptr;
  }
  [[nodiscard]] int indexOf(const DirEntry* e) const;
  // Pre-order of the sibling tree under entry `index`, each index once.
  [[nodiscard]] std::vector<std::uint32_t> children(std::uint32_t index) const;
  [[nodiscard]] int parent(std::uint32_t index) const;
  [[nodiscard]] std::string fullName(std::uint32_t index) const;
  DirEntry* entry(const std::string& path, bool create = false);
  // The index that entry(path, false) finds, or End.
  [[nodiscard]] std::uint32_t find(const std::string& path) const;
  void load(const unsigned char* buffer, std::uint32_t length);
  // load() in pieces: beginLoad() with the length of all of them, then
  // loadEntries() with each piece in order, each a whole number of entries.
  void beginLoad(std::uint64_t length);
  void loadEntries(const unsigned char* buffer, std::uint32_t length);
  std::uint32_t size() const { return EntrySize * entryCount(); }
  void save(unsigned char* buffer) const;
  void debug() const;

  // What a path component resolves to under a storage: the last child in
  // children() order that is valid, has a name of two characters or more and
  // equals the component; End when none. Cached per child tree, since one
  // lookup per component per call would make opening every child of a wide
  // storage quadratic.
  [[nodiscard]] std::uint32_t findChild(std::uint32_t index,
                                        const std::string& name) const;

 private:
  friend void dirtree_find_siblings(const DirTree* tree,
                                    std::vector<std::uint32_t>& result,
                                    std::uint32_t index);
  void forgetLookups();
  // Notes for `notes`: entry `from` links to `to` (0, or past the
  // directory) as its `as`; entry `index` is not in use, the root, or met
  // twice in one child list.
  void noteLink(std::uint32_t from, std::uint32_t to, const char* as) const;
  void noteListed(std::uint32_t index) const;
  // Marks for "already listed" in one children() call: a mark equal to the
  // current stamp means listed, so no call clears the array.
  mutable std::vector<std::uint32_t> listedStamp;
  mutable std::uint32_t stamp = 0;
  // Reused by every walk: the stack of links still to test, and the list a
  // walk for children() or findChild() makes.
  mutable std::vector<std::uint32_t> pendingStack;
  mutable std::vector<std::uint32_t> listing;
  // Per child-tree root: name -> last matching child. Bounded in total so
  // that a damaged directory of overlapping trees cannot grow it past a few
  // times the directory.
  mutable std::unordered_map<std::uint32_t,
                             std::unordered_map<std::string, std::uint32_t>>
      lookups;
  mutable std::size_t lookupEntries = 0;
};

class Storage;
class StreamIO;

// A compound file held in memory instead of on disk (fetched from storage
// elsewhere, a database blob, an attachment of another file). The Storage
// made on it owns the bytes, so moving them in copies nothing.
struct MemoryFile {
  std::string bytes;
};

// One piece of damage an open met, in words that say what and where, e.g.
// "stream __substg1.0_0037001F (entry 12): its chain loops back to block 5
// after 6 blocks: 3072 of its 5000 bytes can be read". Reading goes on as
// it would without the note: zeros where bytes are missing, chains stopped
// at a repeat, lists capped at the file.
struct Note {
  enum Kind {
    PastEnd,       // bytes read lie past the end of the file: read as zero
    ShortRead,     // the file gave fewer bytes than it held when opened
    ChainLoop,     // a chain stopped before a block it would repeat
    ChainBroken,   // a chain stopped at a block the table or file lacks
    Claim,         // a size, count or start beyond what the file holds
    DirectoryCut,  // the directory could not be read whole
    Links,         // directory links that repeat or lead nowhere
    WalkLimit,     // a storage walk stopped at one of its bounds
    LeftOut,       // more was met than kivlimits::kMaxNotes notes hold
  };
  Kind kind;
  // What the note is about: the entry (DirTree::End for none) and the part
  // of the file ("stream", "directory", ...). One note is kept per kind and
  // subject.
  std::uint32_t entry;
  std::string part;
  std::string text;
};

// A path as a note shows it: one nested hundreds deep is cut to its last
// levels, so that no note grows with the depth of the directory.
std::string notePath(const std::string& path);

// An open compound file: header, both tables, directory and the chain of
// container blocks for small streams. Owned by its Storage.
class StorageIO {
 public:
  StorageIO(Storage* owner, const std::string& fileName);
  StorageIO(Storage* owner, MemoryFile memoryFile);
  ~StorageIO();
  // A copy would share the back link and the file position.
  StorageIO(const StorageIO&) = delete;
  StorageIO& operator=(const StorageIO&) = delete;

  Storage* storage;  // not owned: the Storage owns us
  std::string fileName;
  std::ifstream file;
  // Where the bytes come from instead of `fileName` when inMemory is set.
  bool inMemory = false;
  std::string memory;
  int resultCode;
  // The errno of the open that failed, for a CannotOpen result; 0 when the
  // file opened (or the bytes are in memory). Kept where it was met, since
  // asking the system again later may find a different file.
  int openErrno = 0;
  bool isOpen;
  std::uint32_t fileSize;
  std::unique_ptr<Header> header;
  std::unique_ptr<DirTree> directory;
  std::unique_ptr<AllocTable> bigBlockTable;
  std::unique_ptr<AllocTable> smallBlockTable;
  std::vector<std::uint32_t> containerBlocks;

  // Read calls made on `file`, for benchmarks.
  std::uint64_t fileReads = 0;
  // Reads that delivered fewer of the file's bytes than it held at open.
  std::uint64_t failedReads = 0;

  // The damage this open met, in the order met, each once; at most
  // kivlimits::kMaxNotes, `notesLeftOut` set when more was met.
  std::vector<Note> notes;
  bool notesLeftOut = false;
  // Keeps the note that `say` words, unless one of its kind about the same
  // entry and part is kept already; `say` is called only for a note kept.
  void note(Note::Kind kind, std::uint32_t entry, const char* part,
            const std::function<std::string()>& say);
  // Reads got fewer of the file's bytes than it held when opened.
  void noteShortRead(std::uint32_t entry, const char* part);

  bool open();
  void load();
  void close();
  void create();
  void flush() {}
  // Whether reads can deliver bytes: the file is open and its stream has
  // not failed (the memory likewise, and it holds a whole header).
  [[nodiscard]] bool readable() const;
  // Owned by the caller; none for a path that names no stream.
  [[nodiscard]] StreamIO* streamIO(const std::string& path);

  std::uint32_t loadBigBlocks(const std::vector<std::uint32_t>& blocks,
                              unsigned char* data, std::uint32_t limit);
  std::uint32_t loadBigBlock(std::uint32_t block, unsigned char* data,
                             std::uint32_t limit);
  std::uint32_t loadSmallBlocks(const std::vector<std::uint32_t>& blocks,
                                unsigned char* data, std::uint32_t limit);
  std::uint32_t loadSmallBlock(std::uint32_t block, unsigned char* data,
                               std::uint32_t limit);

  // Copies `length` bytes of the file from `offset`; bytes beyond the end of
  // the file, and bytes the file did not deliver, are zero. Callers read on
  // through zeros, as past the end of the file; a read that got fewer of
  // the file's bytes than it held at open (it shrank, or the stream failed)
  // is counted in failedReads.
  void readAt(std::uint64_t offset, unsigned char* data, std::uint32_t length);
  // Big blocks starting before the end of the file: a sound file keeps every
  // block it uses among them, so no list of blocks need be longer.
  std::uint32_t blocksInFile() const;
  // Where big block `block` begins in the file: the header takes the place
  // of block -1. Widened, since block numbers near 2^32 lie past 4 GiB.
  std::uint64_t blockOffset(std::uint32_t block) const {
    return (std::uint64_t(block) + 1) * bigBlockTable->blockSize;
  }
  // Copies `length` bytes from `smallOffset` of the small-block space (the
  // container blocks laid end to end); they must lie in one container block.
  // False, copying nothing, when no container block holds that offset.
  bool readSmallBytes(std::uint64_t smallOffset, unsigned char* data,
                      std::uint32_t length);

 private:
  // Copies up to `length` bytes from `offset`, from the file or the memory;
  // returns how many it got.
  std::uint32_t fetch(std::uint64_t offset, unsigned char* data,
                      std::uint32_t length);
  bool memoryReadable = false;

  // The steps of load(), in their order.
  bool openFile();
  int loadHeader();  // a result code
  // The blocks of the big-block table: the header's list, then the master
  // blocks' chain, never more than `fileBlocks`.
  std::vector<std::uint32_t> bigTableBlocks(std::uint32_t fileBlocks);
  // Decode the bytes of a chain's blocks end to end, zeros where the file
  // has none, as the table or the directory, a piece at a time through
  // `piece`.
  void loadTable(AllocTable& table, const std::vector<std::uint32_t>& blocks,
                 const char* part, std::vector<std::uint32_t>& piece);
  void loadDirectory(const std::vector<std::uint32_t>& blocks,
                     std::vector<std::uint32_t>& piece);
  // Notes the first of `blocks` that reaches past the end of the file.
  void noteBlockPastEnd(const std::vector<std::uint32_t>& blocks,
                        const char* part);
  void notePastEndBlock(const char* part, std::uint32_t block);
  // Notes the chain of `part` from `start` unless it ended at its end mark.
  void noteChainEnd(const char* part, const AllocTable& table,
                    std::uint32_t start,
                    const std::vector<std::uint32_t>& chain, bool complete);

  // The container block last read for small blocks, kept so that the small
  // blocks of one container block cost one read between them.
  std::uint32_t cachedContainerIndex = 0xFFFFFFFF;
  std::vector<unsigned char> cachedContainer;
  // Short reads are served from a few windows on the file, each a piece of
  // it at a multiple of its size, the one used longest ago refilled first.
  // Reads near each other (small blocks, table and directory blocks, small
  // big-block streams) then share one read call, in whatever order a chain
  // visits its blocks, and no byte is read again while its window is kept.
  struct Window {
    std::uint64_t start = 0;
    std::uint32_t fill = 0;  // bytes read into it; none: not filled
    std::uint64_t lastUse = 0;
    // Made when first filled and left uninitialised: a file of a few
    // blocks needs one window, and zeroing bytes about to be read over
    // cost more than the reads.
    std::unique_ptr<unsigned char[]> bytes;
  };
  static constexpr std::uint32_t kWindowSize = 1u << 15;
  static constexpr std::size_t kWindowCount = 8;
  Window windows[kWindowCount];
  std::uint64_t windowUses = 0;
  // Where the next read call starts without a seek; none after an open.
  std::uint64_t filePosition = ~std::uint64_t(0);
  void forgetWindows();
  // The window holding `offset`, filled from the file if none does.
  const Window& windowAt(std::uint64_t offset);
  friend class StreamIO;
  const unsigned char* containerBlock(std::uint32_t containerIndex);
};

// The public handle on an open compound file.
class Storage {
 public:
  enum { Success = 0, CannotOpen = 1, BadSignature = 2, BadHeader = 3 };

  explicit Storage(const std::string& fileName);
  explicit Storage(MemoryFile memoryFile);
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  bool open();
  [[nodiscard]] int result() const;
  void close();
  // Names of the children of the storage at `path`, in directory order.
  [[nodiscard]] std::vector<std::string> entries(const std::string& path = "/");
  [[nodiscard]] bool isDirectory(const std::string& path);
  void debug();

  // Views by entry index, for walkers that hold the entry of a storage: each
  // answers what the path operations answer for that entry.
  [[nodiscard]] std::uint32_t entryIndex(const std::string& path) const;
  [[nodiscard]] std::vector<std::uint32_t> childIndexes(
      std::uint32_t index) const;
  [[nodiscard]] const DirEntry* entryAt(std::uint32_t index) const;
  [[nodiscard]] std::uint32_t childByName(std::uint32_t index,
                                          const std::string& name) const;
  [[nodiscard]] std::uint32_t fileSize() const;

  // The damage this open has met so far, in words, each once, in the order
  // met: by open() (the header, the tables, the directory), by reads of
  // streams and by storage walks. Empty for a sound file. Past
  // kivlimits::kMaxNotes a last line says that more was met.
  [[nodiscard]] std::vector<std::string> notes() const;
  // The same notes with their kinds, for a caller that tells them apart;
  // the last line, where more was met, is a note of kind LeftOut.
  [[nodiscard]] std::vector<Note> noteList() const;

  std::unique_ptr<StorageIO> storageIO;
};

// Reads one stream's bytes through its block chain. Owned by its Stream.
class StreamIO {
 public:
  StreamIO(StorageIO* storageIO, std::uint32_t entryIndex);
  StreamIO(const StreamIO&) = delete;
  StreamIO& operator=(const StreamIO&) = delete;

  StorageIO* storageIO;  // not owned
  // The stream's directory entry, by index: creating an entry by path may
  // move the directory's entries, and a pointer would then dangle.
  std::uint32_t entryIndex;
  const DirEntry& entry() const {
    // A directory loaded again by a later open may be shorter: a stream
    // made before it then reads as empty.
    static const DirEntry kNoEntry;
    const DirEntry* e = storageIO->directory->entry(entryIndex);
    return e != nullptr ? *e : kNoEntry;
  }
  std::string fullPath;
  bool eofFlag;
  bool failFlag;
  // The chain's first blocks, in stream order: taken as far as reads need
  // it, so a stream that is made but not read costs nothing, and one that
  // is only measured by deliverable() holds none.
  std::vector<std::uint32_t> blockChain;
  // The blocks of the chain as far as it is measured, in stream order: all
  // that the last deliverable() or read() counted.
  const std::vector<std::uint32_t>& measuredChain();
  std::uint32_t position;
  // Filled on demand by getch(), never by the constructor.
  std::vector<unsigned char> cacheBuffer;
  std::uint32_t cacheFill;
  std::uint32_t cacheStart;

  std::uint32_t read(std::uint32_t pos, unsigned char* data,
                     std::uint32_t limit);
  std::uint32_t read(unsigned char* data, std::uint32_t limit);
  void seek(std::uint32_t pos) { position = pos; }
  std::uint32_t tell() const { return position; }
  int getch();
  // The damage reads of this stream met (its chain short of its size,
  // bytes past the end of the file, ...), each kind once; the open's notes
  // hold them too, unless full.
  std::vector<Note> damage;
  // How many bytes read(pos, data, limit) delivers, without reading.
  [[nodiscard]] std::uint32_t deliverable(std::uint32_t pos,
                                          std::uint32_t limit);

 private:
  bool small() const;
  // deliverable() for the stream's entry `e`, read through the small-block
  // table when `isSmall`: one entry lookup per call.
  std::uint32_t deliverable(const DirEntry& e, bool isSmall, std::uint32_t pos,
                            std::uint32_t limit);
  // Measures the chain to at least `blocks` blocks, or to its end; walks the
  // table without keeping the blocks.
  void extendChain(const DirEntry& e, bool isSmall, std::uint64_t blocks);
  const std::vector<std::uint32_t>& measuredChain(const DirEntry& e,
                                                  bool isSmall);
  // The chain as far as it is measured: its length, last block and whether
  // that is all of it.
  AllocTable::ChainPrefix chain{0, 0, false};
  bool chainComplete = false;
  // The chain was cut at the blocks the file has, with more to come.
  bool chainCut = false;
  unsigned notedKinds = 0;  // bit per Note::Kind already in `damage`
  void note(Note::Kind kind, const std::function<std::string()>& say);
  void noteShortChain(std::uint32_t deliverableBytes);
  // Bytes of big block `block` from `fileOffset` lie past the end of the
  // file; the small-block read of `length` bytes at `smallOffset` does, or
  // has no container block.
  void notePastEnd(std::uint32_t block, std::uint64_t fileOffset,
                   std::uint64_t length);
  void notePastEndSmall(std::uint32_t smallBlock, std::uint64_t smallOffset,
                        std::uint32_t length);
  void noteFailedReads(std::uint64_t failedBefore);
  std::string name() const;
};

// The public handle on one stream.
class Stream {
 public:
  Stream(Storage* storage, const std::string& path);
  // The stream of entry `index`, as Stream(storage, path) gives when `path`
  // names that entry.
  Stream(Storage* storage, std::uint32_t index, const std::string& path);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::uint32_t size();
  std::uint32_t read(unsigned char* data, std::uint32_t limit);
  [[nodiscard]] bool fail();
  bool eof();
  std::uint32_t tell();
  void seek(std::uint32_t pos);
  int getch();
  std::string fullName();
  // How many bytes read(data, limit) would deliver from the current position.
  [[nodiscard]] std::uint32_t deliverable(std::uint32_t limit);
  // What damage reads of this stream met so far (StreamIO::damage), in
  // words, and as notes with their kinds.
  [[nodiscard]] std::vector<std::string> damage() const;
  [[nodiscard]] std::vector<Note> damageNotes() const;

  std::unique_ptr<StreamIO> reader;
};

}  // namespace SSFUNCTIONS

#endif  // KIVMSG_CONTAINER_SSFUNCTIONS_H_
