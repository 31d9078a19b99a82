// One object's properties: the property stream's 16-byte entries, the
// streams of variable-length and multi-valued values, and the children that
// are storages of their own. A claim in the file (a size, a count, an index)
// is never used to size anything: what the streams hold is what is read.

#include "message/property_layer.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "message/limits.h"
#include "message/tags.h"

namespace kivmsg {
namespace {

using SSFUNCTIONS::readU16;
using SSFUNCTIONS::readU32;

// Reads one object's storage into an ObjectContents. Its children are classified by name, the
// property stream's entries decoded, and only then the streams of longer values read, because the
// text decoder may be chosen from the fixed-length entries. Properties known only by a stream are
// added last, and a merge restores the tag order that PropertyList searches rely on. The
// LoadBounds outlives each object: its marks and counters are used up across the whole load, which
// limits the work a file with overlapping structures can cause. What looks damaged is skipped or
// kept as found, often with a warning, and reading goes on.
constexpr std::uint32_t kNoEntry = SSFUNCTIONS::DirTree::End;

// Each hex digit of `text`, either case; false for anything else.
bool parseHex(std::string_view text, std::uint32_t& out) {
  // Callers pass eight digits, which exactly fill 32 bits; a ninth would push the first one out.
  std::uint32_t value = 0;
  for (char c : text) {
    std::uint32_t digit;
    if (c >= '0' && c <= '9') {
      digit = std::uint32_t(c - '0');
    } else if (c >= 'A' && c <= 'F') {
      digit = std::uint32_t(c - 'A' + 10);
    } else if (c >= 'a' && c <= 'f') {
      digit = std::uint32_t(c - 'a' + 10);
    } else {
      return false;
    }
    value = value << 4 | digit;
  }
  // Written only once all the text has parsed, so a failure leaves `out` as it was.
  out = value;
  return true;
}

// A string shorter than the prefix simply compares unequal.
bool startsWith(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// Little-endian: the low word comes first.
std::uint64_t readU64(const unsigned char* p) {
  return std::uint64_t(readU32(p)) | std::uint64_t(readU32(p + 4)) << 32;
}

// Only the low 16 bits are shown, so callers split a tag into id and type first.
std::string hex4(std::uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) {
    s[std::size_t(i)] = digits[v & 15];
  }
  return s;
}

// The spelling used in stream names: id 0x3701 and type 0x000D give 3701000D.
std::string tagText(std::uint16_t id, std::uint16_t type) {
  return hex4(id) + hex4(type);
}

// A stream child of the object, by the tag its name carries.
struct TaggedStream {
  std::uint32_t tag;
  std::uint32_t index;  // of the value, for value streams
  std::uint32_t entry;
  // The index as second key puts the values of one property side by side in value order, which
  // readMultiple() walks through.
  bool operator<(const TaggedStream& o) const {
    return tag != o.tag ? tag < o.tag : index < o.index;
  }
};

// Sorted on (tag, index); the first of equal keys is kept, the others
// reported: a damaged directory may give two children one name.
void dropDuplicates(std::vector<TaggedStream>& streams, Warnings& warnings,
                    bool values) {
  // The stable sort keeps equal keys in the order the children were listed, which decides which of
  // them counts as the first.
  std::stable_sort(streams.begin(), streams.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // Equal keys are neighbours after the sort, so comparing with the last one kept is enough.
    if (kept > 0 && streams[kept - 1].tag == streams[i].tag &&
        streams[kept - 1].index == streams[i].index) {
      warnings.add("two streams for property " +
                   tagText(std::uint16_t(streams[i].tag >> 16),
                           std::uint16_t(streams[i].tag)) +
                   (values ? " value " + std::to_string(streams[i].index)
                           : std::string()) +
                   ": the second is not read");
      continue;
    }
    // Compacts in place: `kept` never passes `i`, so no stream is overwritten before it has been
    // looked at.
    streams[kept++] = streams[i];
  }
  streams.resize(kept);
}

// Index 0 is the lowest, so the search lands on the tag's first stream. The list must have been
// sorted by dropDuplicates() before.
const TaggedStream* findStream(const std::vector<TaggedStream>& streams,
                               std::uint32_t tag) {
  auto at =
      std::lower_bound(streams.begin(), streams.end(), TaggedStream{tag, 0, 0});
  return at != streams.end() && at->tag == tag ? &*at : nullptr;
}

// Types whose values are kept in streams of their own.
bool isStreamType(std::uint16_t type) {
  switch (type & ~kTypeMultiple) {
    case kTypeString:
    case kTypeString8:
    case kTypeBinary:
    case kTypeGuid:
      return true;
    case kTypeObject:
      return (type & kTypeMultiple) == 0;
    default:
      // Several fixed-width values do not go into the entry, even when one would, so they are
      // packed into a stream.
      return (type & kTypeMultiple) != 0 &&
             fixedWidth(type & ~kTypeMultiple) != 0;
  }
}

// The view borrows the buffer and is good only until the bytes change or go away.
std::string_view asText(const Bytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()),
                          bytes.size());
}

// Reads everything of one object: entries first, then the streams.
class ObjectReader {
 public:
  ObjectReader(LoadBounds& b, const ObjectReadOptions& o,
               std::vector<std::string>& w)
      : bounds(b), options(o), warnings(w) {}

  // Serves a single call: the lists and `contents` start empty, are never cleared, and `contents`
  // is moved out at the end.
  ObjectContents read(std::uint32_t storageIndex) {
    for (std::uint32_t child : listChildren(bounds, storageIndex, warnings)) {
      classify(child);
    }
    dropDuplicates(streams, warnings, false);
    dropDuplicates(values, warnings, true);
    readEntries();
    // Must come after readEntries(), whose fixed-length properties the choice is made from, and
    // before the first readValue(), which may decode text.
    decoder = options.chooseDecoder ? options.chooseDecoder(contents.properties)
                                    : options.decoder;
    // Inline values were decoded with their entries. readValue() adds nothing to this list, so the
    // reference stays valid throughout.
    for (Property& p : contents.properties.items) {
      if (!isInlineType(p.type)) {
        readValue(p);
      }
    }
    addStreamsWithoutEntries();
    // Has to follow addStreamsWithoutEntries(), which may still read multi-valued properties and
    // record which value streams they use.
    reportStrayValues();
    sortProperties();
    // Numbers 2, none, 0 come out as 0, 2, none. Two unnumbered storages compare as equal, so the
    // stable sort leaves them as listed.
    auto byNumber = [](const ObjectContents::Child& a,
                       const ObjectContents::Child& b) {
      // Unnumbered storages go last, in directory order.
      return a.numbered != b.numbered ? a.numbered
                                      : a.numbered && a.number < b.number;
    };
    std::stable_sort(contents.recipients.begin(), contents.recipients.end(),
                     byNumber);
    std::stable_sort(contents.attachments.begin(), contents.attachments.end(),
                     byNumber);
    // `contents` is a member, so without the move it would be copied.
    return std::move(contents);
  }

 private:
  // Files one child under its role. Storages and streams are judged apart, as the same name
  // pattern means different things for each, and a name that fits no role is passed over silently.
  void classify(std::uint32_t child) {
    const SSFUNCTIONS::DirEntry* e = bounds.storage->entryAt(child);
    if (e == nullptr || !e->valid) {
      return;
    }
    const ChildName name = classifyChild(e->name);
    const std::uint32_t tag = std::uint32_t(name.id) << 16 | name.type;
    if (e->dir) {
      switch (name.kind) {
        case ChildName::Recipient:
        case ChildName::Attachment: {
          auto& list = name.kind == ChildName::Recipient ? contents.recipients
                                                         : contents.attachments;
          list.push_back({name.number, name.numbered, child});
          if (!name.numbered) {
            warnings.add("storage " + e->name + " has no number in its name");
          }
          break;
        }
        case ChildName::NameId:
          contents.nameIdStorage = child;
          break;
        case ChildName::Property:
          // A property storage of another type is ignored.
          if (name.type == kTypeObject) {
            if (contents.objectStorage == kNoEntry) {
              contents.objectStorage = child;
              // Remembered so that readValue() can tell the property that the storage holds from
              // one that ought to have a stream.
              objectTag = tag;
            } else {
              warnings.add("two storages for property " +
                           tagText(name.id, name.type) +
                           ": the second is not read");
            }
          }
          break;
        default:
          break;
      }
      return;
    }
    switch (name.kind) {
      case ChildName::PropertiesStream:
        if (propertiesStream == kNoEntry) {
          propertiesStream = child;
        } else {
          warnings.add("two property streams: the second is not read");
        }
        break;
      case ChildName::Property:
        // Index 0 for all of these, so that sorting and duplicate checks go by tag alone.
        streams.push_back({tag, 0, child});
        break;
      case ChildName::Value:
        // Without a readable index there is no place in the value list for the stream, so it is
        // left out.
        if (name.numbered) {
          values.push_back({tag, name.number, child});
        }
        break;
      default:
        break;
    }
  }

  // The property stream: header, then whole 16-byte entries.
  void readEntries() {
    // No error: the object's properties can still come from its streams.
    if (propertiesStream == kNoEntry) {
      return;
    }
    Bytes bytes;
    if (!readStream(bounds, propertiesStream, bytes, warnings)) {
      return;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
    // Also guards the unsigned subtractions below, which would wrap round to a huge entry count.
    if (size < options.headerSize) {
      warnings.add("the property stream is shorter than its " +
                   std::to_string(options.headerSize) + "-byte header");
      return;
    }
    // The four fields lie in bytes 8 to 23, so a shorter header does not hold them.
    if (options.headerSize >= 24) {
      for (int i = 0; i < 4; ++i) {
        contents.header[i] = readU32(bytes.data() + 8 + 4 * i);
      }
    }
    // Counts whole entries only: 60 bytes with an 8-byte header leave 52, which make 3 entries and
    // a tail of 4 bytes.
    const std::uint32_t count =
        (size - options.headerSize) / kPropertyEntrySize;
    // Some writers pad the stream with zero bytes past its last entry.
    const std::uint32_t tail = (size - options.headerSize) % kPropertyEntrySize;
    if (std::any_of(bytes.end() - tail, bytes.end(),
                    [](unsigned char b) { return b != 0; })) {
      warnings.add("the property stream ends inside an entry");
    }
    // The entries in tag order, sorted as positions (a Property is large to
    // move); the first of two equal tags stays first.
    const unsigned char* first = bytes.data() + options.headerSize;
    std::vector<std::uint32_t> order(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      order[i] = i;
    }
    auto tagAt = [&](std::uint32_t i) {
      return readU32(first + std::size_t(i) * kPropertyEntrySize);
    };
    std::stable_sort(
        order.begin(), order.end(),
        [&](std::uint32_t a, std::uint32_t b) { return tagAt(a) < tagAt(b); });
    std::vector<Property>& items = contents.properties.items;
    // Bounded by what was really read and listed. It leaves room for the properties that
    // addStreamsWithoutEntries() may append.
    items.reserve(count + streams.size());
    // Positions below count, whole entries after the header: every read
    // below is in bounds.
    for (std::size_t k = 0; k < order.size(); ++k) {
      const unsigned char* p =
          first + std::size_t(order[k]) * kPropertyEntrySize;
      const std::uint32_t tag = readU32(p);
      // The entries come in tag order, so a repeated tag can only be the one just added.
      if (!items.empty() && items.back().tag() == tag) {
        warnings.add("two entries for property " +
                     tagText(static_cast<std::uint16_t>(tag >> 16),
                             static_cast<std::uint16_t>(tag)) +
                     ": the second is ignored");
        continue;
      }
      items.emplace_back();
      Property& property = items.back();
      // An entry holds the tag at byte 0, the flags at byte 4 and the value, or the size of its
      // stream, from byte 8.
      property.id = static_cast<std::uint16_t>(tag >> 16);
      property.type = static_cast<std::uint16_t>(tag);
      property.flags = readU32(p + 4);
      property.hasEntry = true;
      // Id and type must be set by now, since decodeFixed() goes by the type. Inline types take at
      // most 8 bytes, which is what the entry has left.
      if (isInlineType(property.type)) {
        decodeFixed(property, p + 8);
      } else if (!isStreamType(property.type)) {
        // A type this library does not know: its 8 value bytes, as stored,
        // unless a stream turns up for it.
        property.bytes.assign(p + 8, p + 16);
      }
      if (!isInlineType(property.type)) {
        // A claim, used only to compare with the stream and to warn; nothing is allocated from it.
        property.declaredSize = readU32(p + 8);
      }
    }
  }

  // The single value of a variable-length type from its stream's bytes.
  void setFromStream(Property& p, Bytes&& bytes) {
    // Serves both a property of its own and one value of a multi-valued property, so p.type must
    // be without the multiple flag.
    p.hasStream = true;
    switch (p.type) {
      case kTypeString:
      case kTypeString8:
        // Decoding produces a new string and leaves the buffer with the caller, which is what lets
        // readValue() reuse `scratch`.
        p.text = decoder.decode(p.type, asText(bytes));
        break;
      case kTypeGuid:
        if (bytes.size() != 16) {
          warnings.add("property " + tagText(p.id, p.type) + " holds " +
                       std::to_string(bytes.size()) +
                       " bytes, not a GUID's 16");
        }
        // Kept even at the wrong length, so whoever uses the bytes as a GUID must check for 16 of
        // them.
        p.bytes = std::move(bytes);
        break;
      default:
        p.bytes = std::move(bytes);
        break;
    }
  }

  // What the entry's size should be for a stream of `streamSize` bytes: the
  // stream's size, plus the terminator strings count.
  static std::uint64_t expectedSize(std::uint16_t type,
                                    std::uint64_t streamSize) {
    // A String stream of 4 bytes, two UTF-16 units, is expected to be declared as 6; the same 4
    // bytes as String8 as 5.
    if (type == kTypeString) {
      return streamSize + 2;
    }
    if (type == kTypeString8) {
      return streamSize + 1;
    }
    return streamSize;
  }

  // Fills in one property that is not inline. Where its stream is missing or cannot be read, the
  // property stays in the list as it was.
  void readValue(Property& p) {
    const std::uint32_t tag = p.tag();
    if (p.type == kTypeObject && tag == objectTag) {
      return;  // a storage: the attachment loads it
    }
    const TaggedStream* stream = findStream(streams, tag);
    // A type of unknown layout keeps the 8 bytes taken from its entry.
    if (stream == nullptr && !isStreamType(p.type)) {
      return;
    }
    if (stream == nullptr) {
      if (p.hasEntry && (p.type & kTypeMultiple) == 0 &&
          !(p.type == kTypeObject && contents.objectStorage != kNoEntry)) {
        // Some writers leave out the stream of an empty value.
        if (p.declaredSize > expectedSize(p.type, 0)) {
          warnings.add("property " + tagText(p.id, p.type) +
                       " has an entry but no stream");
        }
      } else if (p.hasEntry && (p.type & kTypeMultiple) != 0) {
        // Reported whatever size is declared, unlike a single value.
        warnings.add("property " + tagText(p.id, p.type) +
                     " has an entry but no stream");
      }
      return;
    }
    // Only the directory entry is noted, so the data costs this read neither memory nor any of the
    // load's byte budget.
    if (options.attachment && p.id == kIdAttachData && p.type == kTypeBinary) {
      contents.dataStream = stream->entry;
      p.hasStream = true;
      return;
    }
    if ((p.type & kTypeMultiple) != 0) {
      readMultiple(p, stream->entry);
      return;
    }
    const bool text = p.type == kTypeString || p.type == kTypeString8;
    Bytes own;
    // Text is decoded into a string, so one buffer can serve value after value. Other bytes are
    // moved into the property and need a buffer of their own.
    Bytes& bytes = text ? scratch : own;
    if (!readStream(bounds, stream->entry, bytes, warnings)) {
      return;
    }
    const std::uint64_t expected = expectedSize(p.type, bytes.size());
    // The stream's real size wins and the mismatch is only reported. Objects are exempt from the
    // comparison.
    if (p.hasEntry && p.declaredSize != expected && !(p.type == kTypeObject)) {
      warnings.add("property " + tagText(p.id, p.type) + ": the entry says " +
                   std::to_string(p.declaredSize) +
                   " bytes, the stream holds " + std::to_string(bytes.size()));
    }
    if (isInlineType(p.type)) {
      // A fixed-length single type stored as a stream: read as if inline.
      warnings.add("property " + tagText(p.id, p.type) +
                   " is stored as a stream");
      if (bytes.size() >= fixedWidth(p.type)) {
        decodeFixed(p, bytes.data());
      }
      p.hasStream = true;
      return;
    }
    setFromStream(p, std::move(bytes));
  }

  // Handles two layouts: fixed-width values packed in this one stream, or a stream of lengths with
  // each value in a numbered stream beside it.
  void readMultiple(Property& p, std::uint32_t entry) {
    Bytes bytes;
    if (!readStream(bounds, entry, bytes, warnings)) {
      return;
    }
    p.hasStream = true;
    const std::uint16_t single = p.type & ~kTypeMultiple;
    const std::uint32_t width = fixedWidth(single);
    const std::uint32_t lengthWidth = lengthEntryWidth(p.type);
    if (width == 0 && lengthWidth == 0) {
      // With no known width the stream cannot be split, so its bytes are kept whole and `values`
      // stays empty.
      p.bytes = std::move(bytes);  // a multi-valued type we do not know
      return;
    }
    const std::uint32_t unit = width != 0 ? width : lengthWidth;
    if (bytes.size() % unit != 0) {
      warnings.add("property " + tagText(p.id, p.type) +
                   " ends inside a value");
    }
    // Taken from the bytes read: 10 bytes of Integer32 make 2 values, and the last 2 bytes are
    // dropped after the warning.
    const std::size_t count = bytes.size() / unit;
    p.values.reserve(count);
    if (width != 0) {
      // count whole values: every read is in bounds.
      for (std::size_t i = 0; i < count; ++i) {
        Property value;
        value.id = p.id;
        value.type = single;
        // decodeFixed() has no case for GUIDs, so their 16 bytes are copied as stored.
        if (single == kTypeGuid) {
          value.bytes.assign(bytes.begin() + std::ptrdiff_t(i * width),
                             bytes.begin() + std::ptrdiff_t((i + 1) * width));
        } else {
          decodeFixed(value, bytes.data() + i * width);
        }
        p.values.push_back(std::move(value));
      }
      return;
    }
    // The length stream counts the values; each is a stream of its own.
    const std::uint32_t tag = p.tag();
    // Finds the tag's first value stream. `at` then moves on together with `i`, as both run
    // upwards, so the streams are searched only once.
    auto at =
        std::lower_bound(values.begin(), values.end(), TaggedStream{tag, 0, 0});
    std::uint32_t missing = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Property value;
      value.id = p.id;
      value.type = single;
      // A Binary length entry is 8 bytes wide, but only its first 4 are read, as the size.
      value.declaredSize = readU32(bytes.data() + i * unit);
      while (at != values.end() && at->tag == tag && at->index < i) {
        ++at;
      }
      // With 3 lengths and streams for indexes 0 and 2, value 1 finds `at` already on index 2,
      // leaves it there and counts as missing.
      if (at != values.end() && at->tag == tag && at->index == i) {
        Bytes valueBytes;
        if (readStream(bounds, at->entry, valueBytes, warnings)) {
          setFromStream(value, std::move(valueBytes));
        }
        ++at;
      } else {
        ++missing;
      }
      // Added even without a stream, so that values[i] remains the value of index i.
      p.values.push_back(std::move(value));
    }
    if (missing > 0) {
      warnings.add("property " + tagText(p.id, p.type) + ": " +
                   std::to_string(missing) + " of " + std::to_string(count) +
                   " values have no stream");
    }
    // Recorded for reportStrayValues(). A property whose length stream could not be read never
    // gets here, so its value streams all count as stray.
    valuesUsedUpTo[tag] = count;
  }

  // Streams that no entry names are properties all the same: everything
  // readable stays readable.
  void addStreamsWithoutEntries() {
    std::vector<Property>& items = contents.properties.items;
    // The border between the sorted properties from entries and those appended here;
    // sortProperties() needs it too.
    withEntries = items.size();
    // An object without a property stream (or with an empty one) has all
    // its properties here: growing one by one would move them all again.
    items.reserve(withEntries + streams.size() + 1);
    // Searches only the sorted front part. The streams carry no repeated tags by now, so the
    // appended ones need no check against each other.
    auto hasEntry = [&](std::uint32_t tag) {
      auto at = std::lower_bound(
          items.begin(), items.begin() + std::ptrdiff_t(withEntries), tag,
          [](const Property& p, std::uint32_t t) { return p.tag() < t; });
      return at != items.begin() + std::ptrdiff_t(withEntries) &&
             at->tag() == tag;
    };
    for (const TaggedStream& s : streams) {
      if (hasEntry(s.tag)) {
        continue;
      }
      Property p;
      p.id = static_cast<std::uint16_t>(s.tag >> 16);
      p.type = static_cast<std::uint16_t>(s.tag);
      if (isInlineType(p.type)) {
        Bytes bytes;
        // A stream too short for its type leaves the value undecoded, but the property is still
        // listed.
        if (readStream(bounds, s.entry, bytes, warnings) &&
            bytes.size() >= fixedWidth(p.type)) {
          decodeFixed(p, bytes.data());
        }
        p.hasStream = true;
      } else {
        p.declaredSize = 0;
        // hasEntry is false here, so neither a missing entry size nor a size mismatch is reported.
        readValue(p);
      }
      items.push_back(std::move(p));
    }
    // Makes the embedded object visible in the property list as well; the storage itself is
    // reached through contents.objectStorage.
    if (contents.objectStorage != kNoEntry && !hasEntry(objectTag)) {
      Property p;
      p.id = static_cast<std::uint16_t>(objectTag >> 16);
      p.type = kTypeObject;
      items.push_back(std::move(p));
    }
  }

  void reportStrayValues() {
    std::uint32_t stray = 0;
    for (const TaggedStream& v : values) {
      auto used = valuesUsedUpTo.find(v.tag);
      // A length stream of 3 values covers indexes 0 to 2, so index 3 is stray, as is any index of
      // a tag without a usable length stream.
      if (used == valuesUsedUpTo.end() || v.index >= used->second) {
        ++stray;
      }
    }
    if (stray > 0) {
      warnings.add(std::to_string(stray) +
                   " value streams belong to no multi-valued property's "
                   "length stream");
    }
  }

  // The entries are sorted already, and the properties without entries
  // few: sorting those and one merge sorts the lot.
  void sortProperties() {
    std::vector<Property>& items = contents.properties.items;
    // An Object storage's property went in after the streams' ones.
    std::stable_sort(
        items.begin() + std::ptrdiff_t(withEntries), items.end(),
        [](const Property& a, const Property& b) { return a.tag() < b.tag(); });
    // Relies on the front part still being in tag order from readEntries(). The whole list must be
    // sorted before PropertyList::find() is used on it.
    std::inplace_merge(
        items.begin(), items.begin() + std::ptrdiff_t(withEntries), items.end(),
        [](const Property& a, const Property& b) { return a.tag() < b.tag(); });
  }

  LoadBounds& bounds;
  const ObjectReadOptions& options;
  // Going out of scope, it adds a last line that counts the warnings left out.
  Warnings warnings;
  ObjectContents contents;
  TextDecoder decoder;
  std::uint32_t propertiesStream = kNoEntry;
  // Means something only once contents.objectStorage is set.
  std::uint32_t objectTag = 0;
  std::size_t withEntries = 0;
  Bytes scratch;  // the bytes of text values, reused from one to the next
  std::vector<TaggedStream> streams;
  std::vector<TaggedStream> values;
  // For each tag, the number of values its length stream counted.
  std::map<std::uint32_t, std::size_t> valuesUsedUpTo;
};

}  // namespace

// Goes by the shape of the name alone: the property prefix with 8 hex digits is a property, and
// with a dash and 8 more it is one value of it. After the prefix, 37010102 gives id 0x3701 and
// type 0x0102. Other names keep the kind a new ChildName has.
ChildName classifyChild(const std::string& name) {
  ChildName result;
  // sizeof counts the terminating zero of the literal, hence the minus one.
  const std::size_t prefix = sizeof kPropertyStreamPrefix - 1;
  if (name == kPropertiesStreamName) {
    result.kind = ChildName::PropertiesStream;
  } else if (name == kNameIdStorageName) {
    result.kind = ChildName::NameId;
  } else if (startsWith(name, kPropertyStreamPrefix) &&
             (name.size() == prefix + 8 ||
              (name.size() == prefix + 17 && name[prefix + 8] == '-'))) {
    std::uint32_t tag;
    if (!parseHex(std::string_view(name).substr(prefix, 8), tag)) {
      return result;
    }
    result.id = static_cast<std::uint16_t>(tag >> 16);
    result.type = static_cast<std::uint16_t>(tag);
    result.kind = ChildName::Property;
    if (name.size() == prefix + 17) {
      result.kind = ChildName::Value;
      // An unreadable index still leaves the kind as Value, only unnumbered; classify() then drops
      // the stream.
      result.numbered =
          parseHex(std::string_view(name).substr(prefix + 9, 8), result.number);
    }
  } else if (startsWith(name, kRecipientStoragePrefix) ||
             startsWith(name, kAttachmentStoragePrefix)) {
    const bool recipient = startsWith(name, kRecipientStoragePrefix);
    result.kind = recipient ? ChildName::Recipient : ChildName::Attachment;
    const std::size_t digits = recipient ? sizeof kRecipientStoragePrefix - 1
                                         : sizeof kAttachmentStoragePrefix - 1;
    // The length is tested before the digits are parsed, so a longer or shorter name is still a
    // recipient or attachment, but without a number.
    result.numbered =
        name.size() == digits + 8 &&
        parseHex(std::string_view(name).substr(digits), result.number);
  }
  return result;
}

// Zero stands for no fixed width. That includes types with the multiple flag, so callers strip it
// to ask about the single value.
std::uint32_t fixedWidth(std::uint16_t type) {
  switch (type) {
    case kTypeInteger16:
    case kTypeBoolean:
      return 2;
    case kTypeInteger32:
    case kTypeFloating32:
    case kTypeErrorCode:
      return 4;
    case kTypeFloating64:
    case kTypeCurrency:
    case kTypeFloatingTime:
    case kTypeInteger64:
    case kTypeTime:
      return 8;
    case kTypeGuid:
      return 16;
    default:
      return 0;
  }
}

// A GUID has a fixed width, but its 16 bytes do not fit the 8 value bytes of an entry.
bool isInlineType(std::uint16_t type) {
  return type != kTypeGuid && fixedWidth(type) != 0;
}

// Zero tells readMultiple() that the type has no length stream.
std::uint32_t lengthEntryWidth(std::uint16_t type) {
  switch (type) {
    case kTypeMultiple | kTypeString:
    case kTypeMultiple | kTypeString8:
      return 4;
    case kTypeMultiple | kTypeBinary:
      return 8;
    default:
      return 0;
  }
}

// `p` must point to at least fixedWidth(property.type) bytes, which callers check beforehand.
// Types without a case leave the property unchanged.
void decodeFixed(Property& property, const unsigned char* p) {
  switch (property.type) {
    case kTypeInteger16:
      // Signed before it is widened, so 0xFFFF becomes -1 and not 65535.
      property.integer = static_cast<std::int16_t>(readU16(p));
      break;
    case kTypeBoolean:
      property.integer = readU16(p) != 0 ? 1 : 0;
      break;
    case kTypeInteger32:
      property.integer = static_cast<std::int32_t>(readU32(p));
      break;
    case kTypeErrorCode:
      // Stays unsigned, so that a code such as 0x8004010F is kept as 2147746063 and does not turn
      // negative.
      property.integer = readU32(p);
      break;
    case kTypeFloating32: {
      const std::uint32_t bits = readU32(p);
      float f;
      // Copies the bit pattern; converting the integer would give a different number, and casting
      // the pointer would break the aliasing rules.
      std::memcpy(&f, &bits, sizeof f);
      property.real = f;
      break;
    }
    case kTypeFloating64:
    case kTypeFloatingTime: {
      const std::uint64_t bits = readU64(p);
      std::memcpy(&property.real, &bits, sizeof property.real);
      break;
    }
    case kTypeCurrency:
    case kTypeInteger64:
    case kTypeTime:
      property.integer = static_cast<std::int64_t>(readU64(p));
      break;
    default:
      break;
  }
}

std::string TextDecoder::decode(std::uint16_t type,
                                std::string_view bytes) const {
  // Without a code page the bytes pass through unchanged, String included, with their trailing
  // zeros.
  if (page == nullptr) {
    return std::string(bytes);
  }
  std::string text =
      type == kTypeString ? utf16leToUtf8(bytes) : page->decode(bytes);
  // Done after the conversion: in UTF-16LE an A is 41 00, and cutting zeros from the raw bytes
  // would split it.
  dropTrailingZeros(text);
  return text;
}

// One mark per directory entry, and budgets that grow with the file. listedLeft is worked out from
// marks, so marks must be declared before it: members are built in declaration order.
LoadBounds::LoadBounds(SSFUNCTIONS::Storage& s)
    : storage(&s),
      marks(s.storageIO->directory->entryCount(), 0),
      bytesLeft(kStreamBytesPerFileByte * s.fileSize()),
      listedLeft(kListedEntriesPerEntry * marks.size() + kListedEntriesSlack) {}

// Succeeds once per storage. Asking before each descent therefore ends a cycle of storages that
// contain one another.
bool LoadBounds::enter(std::uint32_t index) {
  const SSFUNCTIONS::DirEntry* e = storage->entryAt(index);
  if (index >= marks.size() || e == nullptr || !e->dir ||
      (marks[index] & Entered) != 0) {
    return false;
  }
  marks[index] |= Entered;
  return true;
}

void Warnings::add(std::string text) {
  // Caps the memory for warnings; those beyond the limit are only counted.
  if (texts.size() < kMaxWarningsPerObject) {
    texts.push_back(std::move(text));
  } else {
    ++dropped;
  }
}

Warnings::~Warnings() {
  if (dropped > 0) {
    texts.push_back(std::to_string(dropped) + " more warnings left out");
  }
}

std::vector<std::uint32_t> listChildren(LoadBounds& bounds, std::uint32_t index,
                                        Warnings& warnings) {
  std::vector<std::uint32_t> fresh;
  const SSFUNCTIONS::DirEntry* e = bounds.storage->entryAt(index);
  if (e == nullptr || !e->dir) {
    return fresh;
  }
  // The first child is the root of the child tree, so if it has been listed already the walk is
  // skipped and costs nothing from the budget.
  if (e->child < bounds.marks.size() &&
      (bounds.marks[e->child] & LoadBounds::Listed) != 0) {
    warnings.add("its children belong to another storage: not read again");
    return fresh;
  }
  std::vector<std::uint32_t> all = bounds.storage->childIndexes(index);
  // Sharing a lower part of the tree gets past the test above, so the total length of the lists is
  // limited as well.
  if (all.size() > bounds.listedLeft) {
    // Emptied, so that no later storage with children gets through in this load.
    bounds.listedLeft = 0;
    warnings.add(
        "the directory's child lists overlap past any sound file: "
        "not read");
    return fresh;
  }
  bounds.listedLeft -= all.size();
  fresh.reserve(all.size());
  std::uint32_t shared = 0;
  for (std::uint32_t child : all) {
    // Keeps the lookups in `marks` within range.
    if (child >= bounds.marks.size()) {
      continue;
    }
    if ((bounds.marks[child] & LoadBounds::Listed) != 0) {
      ++shared;
      continue;
    }
    // The first storage to list a child owns it, so no child is read under two parents.
    bounds.marks[child] |= LoadBounds::Listed;
    fresh.push_back(child);
  }
  if (shared > 0) {
    warnings.add(std::to_string(shared) +
                 " children belong to another storage too: not read again");
  }
  return fresh;
}

// True means `out` holds what could be read, possibly nothing; false always leaves it empty, so a
// reused buffer never shows the previous stream.
bool readStream(LoadBounds& bounds, std::uint32_t index, Bytes& out,
                Warnings& warnings) {
  // The stream's path is only for its own messages, which we do not use:
  // none is made, saving an allocation per stream.
  SSFUNCTIONS::Stream stream(bounds.storage, index, std::string());
  if (stream.fail()) {
    out.clear();
    return false;
  }
  // The declared size is first cut to what the stream can deliver, and only that sizes the buffer.
  const std::uint32_t n = stream.deliverable(stream.size());
  // A stream too large for what is left is refused whole and takes nothing from the budget, so a
  // smaller one after it may still be read.
  if (n > bounds.bytesLeft) {
    const SSFUNCTIONS::DirEntry* e = bounds.storage->entryAt(index);
    warnings.add("stream " + (e != nullptr ? e->name : std::string()) +
                 " not read: this load has read as many stream bytes as the "
                 "file holds");
    out.clear();
    return false;
  }
  // Charged before reading and not given back after a short read.
  bounds.bytesLeft -= n;
  out.resize(n);
  const std::uint32_t got = n > 0 ? stream.read(out.data(), n) : 0;
  // Cuts the buffer to the bytes that arrived, so no zero filling passes for data.
  out.resize(got);
  return true;
}

// The reader lives for this one call; only `bounds` carries over from object to object.
ObjectContents readObject(LoadBounds& bounds, std::uint32_t storageIndex,
                          const ObjectReadOptions& options,
                          std::vector<std::string>& warnings) {
  ObjectReader reader(bounds, options, warnings);
  return reader.read(storageIndex);
}

}  // namespace kivmsg
