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
#include <iostream>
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

// The children of `storageIndex` not listed under any storage walked before.
// A child tree whose root was listed before holds nothing new: listing an
// entry lists everything its sibling links reach.
std::vector<std::uint32_t> freshChildren(Walk& walk,
                                         std::uint32_t storageIndex) {
  std::vector<std::uint32_t> fresh;
  const SSFUNCTIONS::DirEntry* entry = walk.storage->entryAt(storageIndex);
  if (entry == nullptr || !entry->dir) {
    return fresh;
  }
  if (entry->child < walk.marks.size() &&
      (walk.marks[entry->child] & kListed) != 0) {
    return fresh;
  }
  const std::vector<std::uint32_t> all =
      walk.storage->childIndexes(storageIndex);
  walk.listedEntries += all.size();
  if (walk.listedEntries > walk.listedBound) {
    return fresh;
  }
  fresh.reserve(all.size());
  for (std::uint32_t index : all) {
    unsigned char& m = walk.mark(index);
    if ((m & kListed) == 0) {
      m |= kListed;
      fresh.push_back(index);
    }
  }
  return fresh;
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
  if (storageIndex != kNoEntry) {
    walk.mark(storageIndex) |= kWalked;
    children = freshChildren(walk, storageIndex);
  }

  KIVAddressData recipient;
  KIVAttachmentData attachment;
  // Inside an attachment, only attachment storages are attachments: the
  // content storage of an embedded message, its recipients and the storages
  // of an embedded object are walked for the attachments inside them.
  const bool keepsAttachment =
      mode == 2 && ownName(path).compare(0, sizeof kAttachmentPrefix - 1,
                                         kAttachmentPrefix) == 0;

  for (std::uint32_t child : children) {
    const SSFUNCTIONS::DirEntry* entry = storage->entryAt(child);
    if (entry == nullptr) {
      continue;
    }
    const std::string& name = entry->name;
    // A path built from an empty name, or from one holding "/", resolves
    // elsewhere than to this child: ask the path operations for those.
    const bool byPath = name.empty() || name.find('/') != std::string::npos;
    std::string fullPath;
    std::uint32_t resolved;
    if (byPath) {
      fullPath = path + name;
      resolved = storage->entryIndex(fullPath);
    } else {
      resolved = storage->childByName(storageIndex, name);
    }

    const char* symbolicName = getSSName(name.c_str());
    const int type = symbolicName == nullptr ? -1 : getSSType(name.c_str());
    const bool text = isTextType(type);
    if (text || isBinary(type)) {
      if (fullPath.empty()) {
        fullPath = path + name;
      }
      Target target;
      if (mode == 0) {
        target = messageTarget(*walk.record, symbolicName, text);
      } else if (mode == 1) {
        target = recipientTarget(recipient, symbolicName, text);
      } else if (keepsAttachment) {
        target = attachmentTarget(attachment, symbolicName, text);
      }
      bool failed = true;
      if (byPath) {
        SSFUNCTIONS::Stream stream(storage, fullPath);
        failed = stream.fail();
        if (!failed) {
          storeOnce(walk, stream, storage->entryIndex(fullPath), target);
        }
      } else if (resolved != kNoEntry) {
        SSFUNCTIONS::Stream stream(storage, resolved, fullPath);
        failed = stream.fail();
        if (!failed) {
          storeOnce(walk, stream, resolved, target);
        }
      }
      if (failed) {
        // The rest of this storage is lost, and its record with it; what
        // was stored before stays.
        walk.record->parseError = kFailText;
        return;
      }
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
    if (fullPath.empty()) {
      fullPath = path + name;
    }
    if (fullPath == kNameIdPath) {
      continue;
    }
    if (mode == 1 && visitSink != nullptr) {
      *visitSink << "Visiting " << fullPath;
    }
    std::string subPath = fullPath + "/";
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

// Plain substring searches: each recipient costs a scan of the display list
// and of the text built so far, so n recipients cost n times the text's
// length. A name found inside a longer one counts as found; an empty name
// occurs everywhere and so is never listed.
void buildList(const std::string& displayList,
               const std::vector<KIVAddressData>& recipients,
               std::string& out) {
  if (displayList.empty()) {
    return;
  }
  for (const KIVAddressData& r : recipients) {
    if (displayList.find(r.name) == std::string::npos) {
      continue;
    }
    if (out.find(r.name) != std::string::npos) {
      continue;
    }
    if (!out.empty()) {
      out += ", ";
    }
    appendDisplayForm(out, r);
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
  walk.storedBound = storage->fileSize();
  walk.listedBound = 2 * (std::uint64_t(storage->fileSize()) / 128 + 1);
  const std::uint32_t index = storage->entryIndex(path);
  walkStorage(walk, mode, index, path, 0);
}

void translateaddresses(KIVData& record) {
  buildList(record.displayTo, record.recipients, record.toText);
  buildList(record.displayCc, record.recipients, record.ccText);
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
