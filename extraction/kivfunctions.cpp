// The storage walk that fills a KIVData. It answers exactly what a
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

#include "container/limits.h"
#include "extraction/ssnames.h"

namespace {

std::ostream* visitSink = &std::cout;

const std::uint32_t kNoEntry = SSFUNCTIONS::DirTree::End;

// Past kivlimits::kMaxStorageDepth the walk does not descend, so a
// directory nested 100,000 storages deep cannot exhaust the stack. A depth
// limit rather than an explicit stack, because a record enters its list
// only when the walk of its storage ends.
const int kMaxDepth = static_cast<int>(kivlimits::kMaxStorageDepth);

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
  // Stream bytes stored so far, and the most the file can back
  // (kivlimits::maxStoredBytes).
  std::uint64_t storedBytes = 0;
  std::uint64_t storedBound = 0;
  // Child-list entries produced so far, and a bound that a sound file, where
  // every entry is listed once, stays below (kivlimits::maxWalkRows).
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

// A text stream name carrying the long file name's identifier.
bool isLongFileName(const char* name) {
  char id[5];
  substr(id, name, 12, 4);
  return std::strcmp(id, kLongFileNameId) == 0 && isTextType(getSSType(name));
}

// The record fields a property stream can fill.
enum class Field : unsigned char {
  None,
  SmtpHeaders,
  Subject,
  TextBody,
  HtmlBody,
  RtfBody,
  SenderAddress,
  SenderAddressType,
  SenderName,
  DisplayTo,
  DisplayCc,
  Uuid,
  RecipientAddress,
  RecipientAddressType,
  RecipientName,
  AttachmentFileName,
  AttachmentMimeTag,
  AttachmentData,
};

// Row by row in the order of ssNames: the field that a text stream (001E,
// 001F) and a byte stream (0102) of the property fill in the message (mode
// 0), in a recipient (mode 1) and in an attachment (mode 2).
struct Route {
  Field messageText, messageBytes, recipientText, attachmentText,
      attachmentBytes;
};
using F = Field;
constexpr Field N = Field::None;
const Route kRoutes[] = {
    // message text, message bytes, recipient text, attachment text, bytes
    {F::TextBody, N, N, N, N},              // 1000 body
    {F::HtmlBody, F::HtmlBody, N, N, N},    // 1013 HTML body
    {N, F::RtfBody, N, N, N},               // 1009 RTF body
    {F::Subject, N, N, N, N},               // 0037 subject
    {F::SmtpHeaders, N, N, N, N},           // 007D headers
    {F::SenderName, N, N, N, N},            // 0C1A sender name
    {F::SenderAddressType, N, N, N, N},     // 0C1E sender type
    {F::SenderAddress, N, N, N, N},         // 0C1F sender
    {N, N, F::RecipientName, N, N},         // 3001 name
    {N, N, F::RecipientAddressType, N, N},  // 3002 type
    {N, N, F::RecipientAddress, N, N},      // 3003 address
    {N, N, N, N, N},                        // 0E02 BCC
    {F::DisplayCc, N, N, N, N},             // 0E03 CC
    {F::DisplayTo, N, N, N, N},             // 0E04 To
    {F::Uuid, N, N, N, N},                  // 1035 message id
    {N, N, N, N, F::AttachmentData},        // 3701 data
    {N, N, N, F::AttachmentFileName, N},    // 3704 file name
    {N, N, N, F::AttachmentMimeTag, N},     // 370E MIME tag
};
static_assert(sizeof kRoutes / sizeof kRoutes[0] ==
                  sizeof ssNames / sizeof ssNames[0],
              "one route per row of the stream-name table");

// The records that one storage's streams may fill.
struct Records {
  KIVData& message;
  KIVAddressData& recipient;
  KIVAttachmentData& attachment;
};

Target targetOf(Field field, const Records& r) {
  Target t;
  switch (field) {
    case Field::None:
      break;
    case Field::SmtpHeaders:
      t.text = &r.message.smtpHeaders;
      break;
    case Field::Subject:
      t.text = &r.message.subject;
      break;
    case Field::TextBody:
      t.text = &r.message.textBody;
      break;
    case Field::HtmlBody:
      t.bytes = &r.message.htmlBody;
      break;
    case Field::RtfBody:
      t.bytes = &r.message.rtfBody;
      break;
    case Field::SenderAddress:
      t.text = &r.message.sender.address;
      break;
    case Field::SenderAddressType:
      t.text = &r.message.sender.addressType;
      break;
    case Field::SenderName:
      t.text = &r.message.sender.name;
      break;
    case Field::DisplayTo:
      t.text = &r.message.displayTo;
      break;
    case Field::DisplayCc:
      t.text = &r.message.displayCc;
      break;
    case Field::Uuid:
      t.text = &r.message.uuid;
      break;
    case Field::RecipientAddress:
      t.text = &r.recipient.address;
      break;
    case Field::RecipientAddressType:
      t.text = &r.recipient.addressType;
      break;
    case Field::RecipientName:
      t.text = &r.recipient.name;
      break;
    case Field::AttachmentFileName:
      t.text = &r.attachment.fileName;
      break;
    case Field::AttachmentMimeTag:
      t.text = &r.attachment.mimeTag;
      break;
    case Field::AttachmentData:
      t.bytes = &r.attachment.data;
      break;
  }
  return t;
}

// Where a stream of table row `row` goes in a storage of `mode`; nowhere
// in an attachment-mode storage that keeps no attachment.
Target routeOf(std::size_t row, int mode, bool keepsAttachment, bool text,
               const Records& records) {
  const Route& route = kRoutes[row];
  Field field = Field::None;
  if (mode == 0) {
    field = text ? route.messageText : route.messageBytes;
  } else if (mode == 1) {
    field = text ? route.recipientText : Field::None;
  } else if (keepsAttachment) {
    field = text ? route.attachmentText : route.attachmentBytes;
  }
  return targetOf(field, records);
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
  const Records records{*walk.record, recipient, attachment};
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

    const SSName* row = findSSName(name.c_str());
    const int type = row == nullptr ? -1 : getSSType(name.c_str());
    const bool text = isTextType(type);
    if (text || isBinary(type)) {
      Target target = routeOf(static_cast<std::size_t>(row - ssNames), mode,
                              keepsAttachment, text, records);
      if (holdsLongFileName && target.text == &attachment.fileName) {
        target = Target();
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

}  // namespace

void visit(int mode, SSFUNCTIONS::Storage* storage, std::string path,
           KIVData& record) {
  if (storage == nullptr) {
    return;
  }
  Walk walk;
  walk.storage = storage;
  walk.record = &record;
  walk.storedBound = kivlimits::maxStoredBytes(storage->fileSize());
  walk.listedBound = kivlimits::maxWalkRows(storage->fileSize());
  const std::uint32_t index = storage->entryIndex(path);
  walkStorage(walk, mode, index, path, 0);
}

void setVisitOutput(std::ostream* out) {
  visitSink = out;
}

std::ostream* visitOutput() {
  return visitSink;
}
