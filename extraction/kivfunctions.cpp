// The storage walk and the address step. The walk answers exactly what a
// walk by "/"-separated paths answers (list the storage, open each child by
// its full path, descend into those that are storages), but it holds the
// entry index of the storage at hand and resolves each child through it,
// so no child costs a lookup from the root. A damaged directory may share,
// loop or nest its storages without bound; the per-parse marks and limits
// below keep the walk linear in the file's size on any input.

#include "extraction/kivfunctions.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "extraction/ssnames.h"

namespace {

std::ostream* visitSink = &std::cout;

const std::uint32_t kNoEntry = SSFUNCTIONS::DirTree::End;

// No real message nests deeper than a few levels (an embedded message adds
// two: its attachment storage and its content storage). Past this depth the
// walk does not descend, so a directory nested 100,000 storages deep cannot
// exhaust the stack. A depth limit rather than an explicit stack, because a
// record enters its list only when the walk of its storage ends.
const int kMaxDepth = 256;

const char kFailText[] = "ss->fail() == true";
const char kRecipientPrefix[] = "__recip_version1.0_";    // 19 characters
const char kAttachmentPrefix[] = "__attach_version1.0_";  // 20 characters
// The named-property map: its streams are hash buckets that happen to carry
// property numbers (1009, 1013 among them), not property values.
const char kNameIdPath[] = "/__nameid_version1.0";
// An attachment's name: property 3707 holds its long file name, 3704 the
// 8.3 short form that writers derive from it ("TINKER~1.JPG" for
// "tinkerbell.jpg"), which is empty in some files. The long name wins
// wherever it stands among the attachment's children; the short one names
// the attachment only where no long one is stored.
const char kLongFileNameId[] = "3707";

// Per-entry marks of one parse.
enum : unsigned char {
  kListed = 1,  // appeared in the child list of a storage walked earlier
  kWalked = 2,  // a storage whose walk has begun
  kStored = 4,  // a stream whose bytes went into the record
};

// Everything one parse keeps between storages.
struct Walk {
  SSFUNCTIONS::Storage* storage;  // not owned
  KIVData* record;                // not owned
  std::vector<unsigned char> marks;
  // Stream bytes stored so far, and the most the file can back: its streams
  // occupy distinct blocks, so a sound file never stores more than its size.
  std::uint64_t storedBytes = 0;
  std::uint64_t storedBound = 0;
  // Child-list entries produced so far, and a bound that a sound file, where
  // every entry is listed once, stays below: each entry takes 128 bytes of
  // the file. Overlapping sibling trees would otherwise cost the square of
  // the directory's size.
  std::uint64_t listedEntries = 0;
  std::uint64_t listedBound = 0;
  // Path texts by depth, reused from child to child so that building a
  // child's path costs no allocation once the longest has been seen. A
  // deque, because a deeper level is added while a shallower one is in use.
  std::deque<std::string> fullPaths;
  std::deque<std::string> subPaths;

  unsigned char& mark(std::uint32_t index) {
    if (index >= marks.size()) {
      marks.resize(std::size_t(index) + 1, 0);
    }
    return marks[index];
  }
};

// Where a stream's bytes go: a text that is replaced, or bytes appended.
struct Target {
  std::string* text = nullptr;
  std::vector<unsigned char>* bytes = nullptr;
};

bool is(const char* symbolicName, const char* expected) {
  return std::strcmp(symbolicName, expected) == 0;
}

// A text stream name carrying the long file name's identifier.
bool isLongFileName(const char* name) {
  char id[5];
  substr(id, name, 12, 4);
  return std::strcmp(id, kLongFileNameId) == 0 && isTextType(getSSType(name));
}

Target messageTarget(KIVData& record, const char* name, bool text) {
  Target t;
  if (text) {
    if (is(name, "SS_OUTLOOK_SMTP_HEADERS")) {
      t.text = &record.smtpHeaders;
    } else if (is(name, "SS_OUTLOOK_SUBJECT")) {
      t.text = &record.subject;
    } else if (is(name, "SS_OUTLOOK_TEXT_BODY")) {
      t.text = &record.textBody;
    } else if (is(name, "SS_OUTLOOK_HTML_BODY")) {
      t.bytes = &record.htmlBody;
    } else if (is(name, "SS_OUTLOOK_FROM_ADDRESS")) {
      t.text = &record.sender.address;
    } else if (is(name, "SS_OUTLOOK_FROM_ADDRESS_TYPE")) {
      t.text = &record.sender.addressType;
    } else if (is(name, "SS_OUTLOOK_FROM_NAME")) {
      t.text = &record.sender.name;
    } else if (is(name, "SS_OUTLOOK_TO")) {
      t.text = &record.displayTo;
    } else if (is(name, "SS_OUTLOOK_CC")) {
      t.text = &record.displayCc;
    } else if (is(name, "SS_OUTLOOK_UUID")) {
      t.text = &record.uuid;
    }
  } else if (is(name, "SS_OUTLOOK_HTML_BODY")) {
    t.bytes = &record.htmlBody;
  } else if (is(name, "SS_OUTLOOK_RTF_BODY")) {
    t.bytes = &record.rtfBody;
  }
  return t;
}

Target recipientTarget(KIVAddressData& recipient, const char* name, bool text) {
  Target t;
  if (!text) {
    return t;
  }
  if (is(name, "SS_OUTLOOK_RECIPIENT_ADDRESS")) {
    t.text = &recipient.address;
  } else if (is(name, "SS_OUTLOOK_RECIPIENT_ADDRESS_TYPE")) {
    t.text = &recipient.addressType;
  } else if (is(name, "SS_OUTLOOK_RECIPIENT_NAME")) {
    t.text = &recipient.name;
  }
  return t;
}

Target attachmentTarget(KIVAttachmentData& attachment, const char* name,
                        bool text) {
  Target t;
  if (text) {
    if (is(name, "SS_ATTACH_LONG_FILENAME")) {
      t.text = &attachment.fileName;
    } else if (is(name, "SS_ATTACH_MIME_TAG")) {
      t.text = &attachment.mimeTag;
    }
  } else if (is(name, "SS_OUTLOOK_ATTACH_DATA_BIN")) {
    t.bytes = &attachment.data;
  }
  return t;
}

// Reads the stream from its start into the target. The destination is
// sized by what the chain can deliver, never by the declared size alone (a
// directory entry may claim 4 GiB in a 1 KB file), and the parse's byte
// bound cuts the read as a broken chain would.
void store(Walk& walk, SSFUNCTIONS::Stream& stream, const Target& target) {
  const std::uint64_t left = walk.storedBound - walk.storedBytes;
  const std::uint32_t limit =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(stream.size(), left));
  const std::uint32_t n = stream.deliverable(limit);
  std::uint32_t got = 0;
  if (target.text != nullptr) {
    std::string& text = *target.text;
    text.resize(n);
    if (n > 0) {
      got = stream.read(reinterpret_cast<unsigned char*>(&text[0]), n);
    }
    text.resize(got);
  } else {
    std::vector<unsigned char>& bytes = *target.bytes;
    const std::size_t before = bytes.size();
    bytes.resize(before + n);
    if (n > 0) {
      got = stream.read(bytes.data() + before, n);
    }
    bytes.resize(before + got);
  }
  walk.storedBytes += got;
}

// Stores the stream of entry `index` unless the mode keeps nothing of it
// or an earlier name reached the same entry: a stream is stored once per
// parse, however many names lead to it.
void storeOnce(Walk& walk, SSFUNCTIONS::Stream& stream, std::uint32_t index,
               const Target& target) {
  if ((target.text == nullptr && target.bytes == nullptr) ||
      index == kNoEntry) {
    return;
  }
  unsigned char& m = walk.mark(index);
  if ((m & kStored) != 0) {
    return;
  }
  m |= kStored;
  store(walk, stream, target);
}

// Opens the child at `fullPath` as a stream, by its path where `byPath`,
// else through `resolved`, the entry its name reaches; stores its bytes in
// `target` once per parse. False when the child is no stream.
bool openAndStore(Walk& walk, bool byPath, std::uint32_t resolved,
                  const std::string& fullPath, const Target& target) {
  SSFUNCTIONS::Storage* storage = walk.storage;
  if (byPath) {
    SSFUNCTIONS::Stream stream(storage, fullPath);
    if (stream.fail()) {
      return false;
    }
    storeOnce(walk, stream, storage->entryIndex(fullPath), target);
    return true;
  }
  if (resolved == kNoEntry) {
    return false;
  }
  SSFUNCTIONS::Stream stream(storage, resolved, fullPath);
  if (stream.fail()) {
    return false;
  }
  storeOnce(walk, stream, resolved, target);
  return true;
}

// The name of the storage that `path` (ending in "/") names: its last
// component.
std::string ownName(const std::string& path) {
  std::size_t end = path.size();
  if (end > 0 && path[end - 1] == '/') {
    --end;
  }
  const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
  const std::size_t begin =
      (slash == std::string::npos || slash >= end) ? 0 : slash + 1;
  return path.substr(begin, end - begin);
}

// Tested on the full path from its second character, i.e. on the first
// component: everything below a recipient or attachment storage of the root
// is walked in that storage's mode, whatever it is called itself.
int subMode(const std::string& fullPath) {
  if (fullPath.empty()) {
    return 0;
  }
  if (fullPath.compare(1, sizeof kRecipientPrefix - 1, kRecipientPrefix) == 0) {
    return 1;
  }
  if (fullPath.compare(1, sizeof kAttachmentPrefix - 1, kAttachmentPrefix) ==
      0) {
    return 2;
  }
  return 0;
}

// The children of `storageIndex` not listed under any storage walked before,
// as positions in `all`, which receives the whole child list. A child tree
// whose root was listed before holds nothing new: listing an entry lists
// everything its sibling links reach.
std::vector<std::uint32_t> freshChildren(Walk& walk, std::uint32_t storageIndex,
                                         std::vector<std::uint32_t>& all) {
  std::vector<std::uint32_t> fresh;
  const SSFUNCTIONS::DirEntry* entry = walk.storage->entryAt(storageIndex);
  if (entry == nullptr || !entry->dir) {
    return fresh;
  }
  if (entry->child < walk.marks.size() &&
      (walk.marks[entry->child] & kListed) != 0) {
    return fresh;
  }
  all = walk.storage->childIndexes(storageIndex);
  walk.listedEntries += all.size();
  if (walk.listedEntries > walk.listedBound) {
    return fresh;
  }
  fresh.reserve(all.size());
  for (std::size_t p = 0; p < all.size(); ++p) {
    unsigned char& m = walk.mark(all[p]);
    if ((m & kListed) == 0) {
      m |= kListed;
      fresh.push_back(static_cast<std::uint32_t>(p));
    }
  }
  return fresh;
}

// Up to this many children, names are matched by comparing each with each;
// past it, through a hash table.
const std::size_t kScannedChildren = 16;

// For each position of `all`, the entry that the child's name reaches
// below the storage, as Storage::childByName answers: the last child in
// the list with that name, for a name of two characters or more; the root
// (index 0) is never found. Done here, once per list, because the
// container's lookup keeps a table of copied names per storage, which costs
// more than one pass over the list the walk already holds.
std::vector<std::uint32_t> resolveChildren(
    const Walk& walk, const std::vector<std::uint32_t>& all) {
  const std::size_t count = all.size();
  std::vector<std::uint32_t> resolved(count, kNoEntry);
  std::vector<const std::string*> names(count, nullptr);
  for (std::size_t p = 0; p < count; ++p) {
    const SSFUNCTIONS::DirEntry* e = walk.storage->entryAt(all[p]);
    if (e != nullptr && e->name.size() >= 2) {
      names[p] = &e->name;
    }
  }
  auto findable = [&](std::size_t p) {
    return names[p] != nullptr && all[p] != 0;
  };
  if (count <= kScannedChildren) {
    for (std::size_t p = 0; p < count; ++p) {
      if (names[p] == nullptr) {
        continue;
      }
      for (std::size_t q = count; q-- > 0;) {
        if (findable(q) && *names[q] == *names[p]) {
          resolved[p] = all[q];
          break;
        }
      }
    }
    return resolved;
  }
  // Slots hold positions, filled from the end of the list: the position a
  // name keeps is its last one in list order.
  std::size_t size = 1;
  while (size < 2 * count) {
    size *= 2;
  }
  const std::size_t mask = size - 1;
  std::vector<std::uint32_t> slots(size, kNoEntry);
  std::vector<std::size_t> hashes(count, 0);
  const std::hash<std::string> hashOf;
  auto slotOf = [&](std::size_t p) {
    std::size_t at = hashes[p] & mask;
    while (slots[at] != kNoEntry && *names[slots[at]] != *names[p]) {
      at = (at + 1) & mask;
    }
    return at;
  };
  for (std::size_t p = count; p-- > 0;) {
    if (names[p] == nullptr) {
      continue;
    }
    hashes[p] = hashOf(*names[p]);
    if (findable(p)) {
      const std::size_t at = slotOf(p);
      if (slots[at] == kNoEntry) {
        slots[at] = static_cast<std::uint32_t>(p);
      }
    }
  }
  for (std::size_t p = 0; p < count; ++p) {
    if (names[p] != nullptr) {
      const std::size_t at = slotOf(p);
      if (slots[at] != kNoEntry) {
        resolved[p] = all[slots[at]];
      }
    }
  }
  return resolved;
}

// Walks the storage at `storageIndex`, which `path` names (kNoEntry when it
// names none: then there is nothing to list).
void walkStorage(Walk& walk, int mode, std::uint32_t storageIndex,
                 const std::string& path, int depth) {
  if (mode < 0 || mode > 2) {
    return;
  }
  SSFUNCTIONS::Storage* storage = walk.storage;
  std::vector<std::uint32_t> children;
  std::vector<std::uint32_t> all;
  if (storageIndex != kNoEntry) {
    walk.mark(storageIndex) |= kWalked;
    children = freshChildren(walk, storageIndex, all);
  }
  const std::size_t level = static_cast<std::size_t>(depth);
  while (walk.fullPaths.size() <= level) {
    walk.fullPaths.emplace_back();
    walk.subPaths.emplace_back();
  }
  std::string& fullPath = walk.fullPaths[level];
  std::string& subPath = walk.subPaths[level];

  KIVAddressData recipient;
  KIVAttachmentData attachment;
  // Inside an attachment, only attachment storages are attachments: the
  // content storage of an embedded message, its recipients and the storages
  // of an embedded object are walked for the attachments inside them.
  const bool keepsAttachment =
      mode == 2 && ownName(path).compare(0, sizeof kAttachmentPrefix - 1,
                                         kAttachmentPrefix) == 0;

  const std::vector<std::uint32_t> resolutions =
      children.empty() ? std::vector<std::uint32_t>()
                       : resolveChildren(walk, all);
  // A path built from an empty name, or from one holding "/", resolves
  // elsewhere than to the child: ask the path operations for those.
  auto byPathName = [](const std::string& name) {
    return name.empty() || name.find('/') != std::string::npos;
  };
  bool holdsLongFileName = false;
  if (keepsAttachment) {
    for (std::uint32_t position : children) {
      const SSFUNCTIONS::DirEntry* entry = storage->entryAt(all[position]);
      if (entry != nullptr && isLongFileName(entry->name.c_str())) {
        fullPath.assign(path).append(entry->name);
        if (openAndStore(walk, byPathName(entry->name), resolutions[position],
                         fullPath, Target())) {
          holdsLongFileName = true;
          break;
        }
      }
    }
  }
  for (std::uint32_t position : children) {
    const std::uint32_t child = all[position];
    const SSFUNCTIONS::DirEntry* entry = storage->entryAt(child);
    if (entry == nullptr) {
      continue;
    }
    const std::string& name = entry->name;
    const bool byPath = byPathName(name);
    fullPath.assign(path).append(name);
    const std::uint32_t resolved =
        byPath ? storage->entryIndex(fullPath) : resolutions[position];

    const char* symbolicName = getSSName(name.c_str());
    const int type = symbolicName == nullptr ? -1 : getSSType(name.c_str());
    const bool text = isTextType(type);
    if (text || isBinary(type)) {
      Target target;
      if (mode == 0) {
        target = messageTarget(*walk.record, symbolicName, text);
      } else if (mode == 1) {
        target = recipientTarget(recipient, symbolicName, text);
      } else if (keepsAttachment) {
        target = attachmentTarget(attachment, symbolicName, text);
        if (holdsLongFileName && target.text == &attachment.fileName) {
          target = Target();
        }
      }
      if (!openAndStore(walk, byPath, resolved, fullPath, target)) {
        // The rest of this storage is lost, and its record with it; what
        // was stored before stays.
        walk.record->parseError = kFailText;
        return;
      }
    }

    if (keepsAttachment && isLongFileName(name.c_str())) {
      // Not a name of the table: a child by that name that is no stream is
      // passed over like any other unknown child.
      Target longName;
      longName.text = &attachment.fileName;
      openAndStore(walk, byPath, resolved, fullPath, longName);
    }

    bool directory;
    if (byPath) {
      directory = storage->isDirectory(fullPath);
    } else {
      const SSFUNCTIONS::DirEntry* resolvedEntry =
          resolved == kNoEntry ? nullptr : storage->entryAt(resolved);
      directory = resolvedEntry != nullptr && resolvedEntry->dir;
    }
    if (!directory || depth >= kMaxDepth ||
        (resolved != kNoEntry && (walk.mark(resolved) & kWalked) != 0)) {
      continue;
    }
    if (fullPath == kNameIdPath) {
      continue;
    }
    if (mode == 1 && visitSink != nullptr) {
      *visitSink << "Visiting " << fullPath;
    }
    subPath.assign(fullPath).append(1, '/');
    // "/" + "/" and a name ending in "/" give a path with an empty last
    // component, which names nothing.
    const std::uint32_t subIndex =
        byPath ? storage->entryIndex(subPath) : resolved;
    walkStorage(walk, subMode(fullPath), subIndex, subPath, depth + 1);
  }

  if (mode == 1) {
    walk.record->recipients.push_back(std::move(recipient));
  } else if (keepsAttachment) {
    walk.record->attachments.push_back(std::move(attachment));
  }
}

// The display form of an address: [dq]name[dq] and a space, then <address>.
void appendDisplayForm(std::string& out, const KIVAddressData& address) {
  if (!address.name.empty() && address.name.find('<') == std::string::npos) {
    out += '"';
    out += address.name;
    out += "\" ";
  }
  if (!address.address.empty()) {
    if (address.address.find('<') != std::string::npos) {
      out += address.address;
    } else {
      out += '<';
      out += address.address;
      out += '>';
    }
  }
}

// Every recipient's name in one Aho-Corasick automaton: a text is read
// once, byte by byte, and marks each name that occurs in it, so "does the
// text contain this name" is one look at a mark. The To text is read on as
// it grows, so building it costs its length and not, as repeated searches
// would, its length times the number of recipients. The searches stay the
// plain byte-wise substring test: a name inside a longer one, or across the
// ", " between two entries, counts as found.
class NameIndex {
 public:
  static constexpr std::uint32_t None = 0xFFFFFFFF;

  // Where a text has been read to: the automaton's state, and the mark bit
  // that the text sets.
  struct Reader {
    std::uint32_t state;
    unsigned char bit;
  };

  explicit NameIndex(const std::vector<KIVAddressData>& recipients);

  // The node of recipient `i`'s name; None for an empty name, which occurs
  // in every text.
  std::uint32_t nameNode(std::size_t i) const { return nameNodes[i]; }
  bool occurred(std::uint32_t node, unsigned char bit) const {
    return (nodes[node].marks & bit) != 0;
  }
  void read(Reader& reader, const char* text, std::size_t length);

 private:
  // What reading one byte touches, in 16 bytes. A node keeps its first
  // child beside it (the nodes of one name's tail are consecutive, so
  // reading along a name stays in a few cache lines); further children are
  // in an open-addressed table, the root's in an array.
  struct Node {
    std::uint32_t firstChild = None;
    std::uint32_t failure = 0;
    // The nearest node on the failure chain, this one included, where a
    // name ends; None if none.
    std::uint32_t report = None;
    std::int16_t firstByte = -1;  // -1: no child
    unsigned char moreChildren = 0;
    unsigned char marks = 0;
  };

  static std::uint64_t edgeKey(std::uint32_t node, unsigned char byte) {
    return (std::uint64_t(node) << 8 | byte) + 1;  // 0 marks a free slot
  }
  std::uint32_t child(std::uint32_t node, unsigned char byte) const {
    if (node == 0) {
      return rootChildren[byte];
    }
    const Node& n = nodes[node];
    if (n.firstByte == byte) {
      return n.firstChild;
    }
    return n.moreChildren != 0 ? furtherChild(node, byte) : None;
  }
  std::uint32_t furtherChild(std::uint32_t node, unsigned char byte) const;
  std::uint32_t addChild(std::uint32_t node, unsigned char byte);
  void insertEdge(std::uint64_t key, std::uint32_t value);
  void linkFailures(const std::vector<unsigned char>& named);

  std::vector<Node> nodes;  // node 0 is the root, the empty text
  std::uint32_t rootChildren[256];
  std::vector<std::uint64_t> edgeKeys;
  std::vector<std::uint32_t> edgeValues;
  std::size_t edgeCount = 0;
  // The further children as made, for the breadth-first pass.
  std::vector<std::uint32_t> extraParents;
  std::vector<std::uint32_t> extraChildren;
  std::vector<unsigned char> extraBytes;
  // Past `report`: the next node on the failure chain where a name ends.
  std::vector<std::uint32_t> nextNamed;
  std::vector<std::uint32_t> nameNodes;
};

std::uint32_t NameIndex::furtherChild(std::uint32_t node,
                                      unsigned char byte) const {
  const std::size_t mask = edgeKeys.size() - 1;
  const std::uint64_t key = edgeKey(node, byte);
  for (std::size_t at = (key * 0x9E3779B97F4A7C15ull) >> 40 & mask;;
       at = (at + 1) & mask) {
    if (edgeKeys[at] == key) {
      return edgeValues[at];
    }
    if (edgeKeys[at] == 0) {
      return None;
    }
  }
}

void NameIndex::insertEdge(std::uint64_t key, std::uint32_t value) {
  if (2 * (edgeCount + 1) > edgeKeys.size()) {
    std::vector<std::uint64_t> oldKeys(
        std::max<std::size_t>(64, 2 * edgeKeys.size()), 0);
    std::vector<std::uint32_t> oldValues(oldKeys.size(), None);
    oldKeys.swap(edgeKeys);
    oldValues.swap(edgeValues);
    edgeCount = 0;
    for (std::size_t i = 0; i < oldKeys.size(); ++i) {
      if (oldKeys[i] != 0) {
        insertEdge(oldKeys[i], oldValues[i]);
      }
    }
  }
  const std::size_t mask = edgeKeys.size() - 1;
  std::size_t at = (key * 0x9E3779B97F4A7C15ull) >> 40 & mask;
  while (edgeKeys[at] != 0) {
    at = (at + 1) & mask;
  }
  edgeKeys[at] = key;
  edgeValues[at] = value;
  ++edgeCount;
}

std::uint32_t NameIndex::addChild(std::uint32_t node, unsigned char byte) {
  // Names come from a file below 4 GiB, so this holds for any parse; a
  // record built otherwise may still be too large.
  if (nodes.size() >= None - 1) {
    throw std::length_error("recipient names too long");
  }
  const std::uint32_t made = static_cast<std::uint32_t>(nodes.size());
  nodes.emplace_back();
  Node& parent = nodes[node];
  if (node == 0) {
    rootChildren[byte] = made;
  } else if (parent.firstByte < 0) {
    parent.firstByte = byte;
    parent.firstChild = made;
  } else {
    parent.moreChildren = 1;
    insertEdge(edgeKey(node, byte), made);
    extraParents.push_back(node);
    extraChildren.push_back(made);
    extraBytes.push_back(byte);
  }
  return made;
}

NameIndex::NameIndex(const std::vector<KIVAddressData>& recipients) {
  std::fill(rootChildren, rootChildren + 256, None);
  nodes.emplace_back();
  nameNodes.reserve(recipients.size());
  for (const KIVAddressData& r : recipients) {
    if (r.name.empty()) {
      nameNodes.push_back(None);
      continue;
    }
    std::uint32_t node = 0;
    for (char c : r.name) {
      const unsigned char byte = static_cast<unsigned char>(c);
      const std::uint32_t next = child(node, byte);
      node = next != None ? next : addChild(node, byte);
    }
    nameNodes.push_back(node);
  }
  std::vector<unsigned char> named(nodes.size(), 0);
  for (std::uint32_t n : nameNodes) {
    if (n != None) {
      named[n] = 1;
    }
  }
  linkFailures(named);
}

// Breadth first, so that a node's failure target, which is shallower, is
// linked before the node. Linear in the number of nodes: along each name
// the failure depth rises by at most one per byte.
void NameIndex::linkFailures(const std::vector<unsigned char>& named) {
  const std::size_t n = nodes.size();
  nextNamed.assign(n, None);
  // The further children grouped by parent (a counting sort).
  std::vector<std::uint32_t> start(n + 1, 0);
  for (std::uint32_t p : extraParents) {
    ++start[p + 1];
  }
  for (std::size_t i = 0; i < n; ++i) {
    start[i + 1] += start[i];
  }
  std::vector<std::uint32_t> grouped(extraChildren.size());
  std::vector<unsigned char> groupedBytes(extraChildren.size());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t k = 0; k < extraParents.size(); ++k) {
      const std::uint32_t at = fill[extraParents[k]]++;
      grouped[at] = extraChildren[k];
      groupedBytes[at] = extraBytes[k];
    }
  }
  std::vector<std::uint32_t> queue;
  queue.reserve(n);
  for (int b = 0; b < 256; ++b) {
    if (rootChildren[b] != None) {
      queue.push_back(rootChildren[b]);  // fails to the root
    }
  }
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const std::uint32_t u = queue[head];
    const std::uint32_t f = nodes[u].failure;
    nextNamed[u] = named[f] ? f : nextNamed[f];  // the root is never named
    nodes[u].report = named[u] ? u : nextNamed[u];
    auto link = [&](std::uint32_t v, unsigned char byte) {
      std::uint32_t g = f;
      std::uint32_t target = child(g, byte);
      while (target == None && g != 0) {
        g = nodes[g].failure;
        target = child(g, byte);
      }
      nodes[v].failure = target != None ? target : 0;
      queue.push_back(v);
    };
    if (nodes[u].firstByte >= 0) {
      link(nodes[u].firstChild, static_cast<unsigned char>(nodes[u].firstByte));
    }
    for (std::uint32_t k = start[u]; k < start[u + 1]; ++k) {
      link(grouped[k], groupedBytes[k]);
    }
  }
}

void NameIndex::read(Reader& reader, const char* text, std::size_t length) {
  std::uint32_t s = reader.state;
  const unsigned char bit = reader.bit;
  for (std::size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    std::uint32_t next;
    while ((next = child(s, byte)) == None && s != 0) {
      s = nodes[s].failure;
    }
    if (next != None) {
      s = next;
    }
    // Every name that ends here is a suffix of the text read so far. A
    // marked name has had the names on its chain marked too, so the walk
    // stops there and each name is marked once per text.
    for (std::uint32_t t = nodes[s].report;
         t != None && (nodes[t].marks & bit) == 0; t = nextNamed[t]) {
      nodes[t].marks |= bit;
    }
  }
  reader.state = s;
}

void buildList(NameIndex& index, unsigned char listBit, unsigned char textBit,
               const std::string& displayList,
               const std::vector<KIVAddressData>& recipients,
               std::string& out) {
  if (displayList.empty()) {
    return;
  }
  NameIndex::Reader list{0, listBit};
  index.read(list, displayList.data(), displayList.size());
  NameIndex::Reader text{0, textBit};
  index.read(text, out.data(), out.size());
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    const std::uint32_t node = index.nameNode(i);
    // An empty name occurs in every text, so the test of the text built so
    // far always skips it.
    if (node == NameIndex::None || !index.occurred(node, listBit) ||
        index.occurred(node, textBit)) {
      continue;
    }
    const std::size_t before = out.size();
    if (!out.empty()) {
      out += ", ";
    }
    appendDisplayForm(out, recipients[i]);
    index.read(text, out.data() + before, out.size() - before);
  }
}

}  // namespace

std::vector<std::size_t> chooseListed(
    const std::string& displayList, const std::vector<KIVAddressData>& records,
    const std::function<std::string(std::size_t)>& displayForm) {
  std::vector<std::size_t> chosen;
  if (displayList.empty()) {
    return chosen;
  }
  NameIndex index(records);
  NameIndex::Reader list{0, 1};
  index.read(list, displayList.data(), displayList.size());
  NameIndex::Reader text{0, 2};
  std::string built;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::uint32_t node = index.nameNode(i);
    if (node == NameIndex::None || !index.occurred(node, 1) ||
        index.occurred(node, 2)) {
      continue;
    }
    const std::size_t before = built.size();
    if (!built.empty()) {
      built += ", ";
    }
    built += displayForm(i);
    index.read(text, built.data() + before, built.size() - before);
    chosen.push_back(i);
  }
  return chosen;
}

void visit(int mode, SSFUNCTIONS::Storage* storage, std::string path,
           KIVData& record) {
  if (storage == nullptr) {
    return;
  }
  Walk walk;
  walk.storage = storage;
  walk.record = &record;
  walk.storedBound = storage->fileSize();
  walk.listedBound = 2 * (std::uint64_t(storage->fileSize()) / 128 + 1);
  const std::uint32_t index = storage->entryIndex(path);
  walkStorage(walk, mode, index, path, 0);
}

void translateaddresses(KIVData& record) {
  if (!record.displayTo.empty() || !record.displayCc.empty()) {
    NameIndex index(record.recipients);
    buildList(index, 1, 2, record.displayTo, record.recipients, record.toText);
    buildList(index, 4, 8, record.displayCc, record.recipients, record.ccText);
  }
  std::string from;
  appendDisplayForm(from, record.sender);
  record.fromText = std::move(from);
}

void setVisitOutput(std::ostream* out) {
  visitSink = out;
}

std::ostream* visitOutput() {
  return visitSink;
}
