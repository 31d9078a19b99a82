// One object's properties: the property stream's 16-byte entries, the
// streams of variable-length and multi-valued values, and the children that
// are storages of their own. A claim in the file (a size, a count, an index)
// is never used to size anything: what the streams hold is what is read.

#include "message/object_reader.h"

#include <algorithm>
#include <map>
#include <utility>

#include "message/child_names.h"
#include "message/tags.h"

namespace kivmsg {
namespace {

using SSFUNCTIONS::readU32;

constexpr std::uint32_t kNoEntry = SSFUNCTIONS::DirTree::End;

// The most an object reader's buffers keep from one object to the next.
constexpr std::size_t kKeptBufferBytes = 64u << 10;

std::string hex4(std::uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s(4, '0');
  for (int i = 3; i >= 0; --i, v >>= 4) {
    s[std::size_t(i)] = digits[v & 15];
  }
  return s;
}

std::string tagText(std::uint16_t id, std::uint16_t type) {
  return hex4(id) + hex4(type);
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
      return (type & kTypeMultiple) != 0 &&
             fixedWidth(type & ~kTypeMultiple) != 0;
  }
}

bool isTextType(std::uint16_t type) {
  return type == kTypeString || type == kTypeString8;
}

std::string_view asText(const Bytes& bytes, std::size_t length) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), length);
}

std::uint32_t tagOf(std::uint64_t entryKey) {
  return static_cast<std::uint32_t>(entryKey >> 32);
}

bool byTag(const Property& a, const Property& b) {
  return a.tag() < b.tag();
}

}  // namespace

// Reads everything of one object: entries first, then the streams.
class ObjectReader::Pass {
 public:
  Pass(ObjectReader& r, const ObjectReadOptions& o, std::vector<Warning>& w)
      : reader(r),
        bounds(r.bounds),
        options(o),
        warnings(w),
        streams(r.streams),
        values(r.values),
        entryOrder(r.entryOrder),
        items(contents.properties.items) {
    streams.clear();
    values.clear();
    entryOrder.clear();
  }

  ObjectContents read(std::uint32_t storageIndex) {
    const std::vector<std::uint32_t> children =
        listChildren(bounds, storageIndex, warnings);
    for (std::size_t i = 0; i < children.size(); ++i) {
      classify(children[i], static_cast<std::uint32_t>(i));
    }
    dropDuplicates(streams, false);
    dropDuplicates(values, true);
    readEntryOrder();
    reserveProperties();
    addEntries();
    decoder = options.chooseDecoder
                  ? options.chooseDecoder(
                        contents.properties,
                        [this](std::uint32_t tag) { return peek(tag); })
                  : options.decoder;
    for (Property& p : items) {
      if (!isInlineType(p.type)) {
        readValue(p);
      }
    }
    addStreamsWithoutEntries();
    reportStrayValues();
    sortProperties();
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
    return std::move(contents);
  }

 private:
  void classify(std::uint32_t child, std::uint32_t position) {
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
            warnings.add(WarningKind::UnnumberedStorage,
                         "storage " + e->name + " has no number in its name");
          }
          break;
        }
        case ChildName::NameId:
          contents.nameIdStorage = child;
          break;
        case ChildName::Property:
          if (name.type == kTypeObject) {
            if (contents.objectStorage == kNoEntry) {
              contents.objectStorage = child;
              objectTag = tag;
            } else {
              warnings.add(WarningKind::Duplicate,
                           "two storages for property " +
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
          warnings.add(WarningKind::Duplicate,
                       "two property streams: the second is not read");
        }
        break;
      case ChildName::Property:
        streams.push_back({tag, 0, child, position});
        break;
      case ChildName::Value:
        if (name.numbered) {
          values.push_back({tag, name.number, child, position});
        }
        break;
      default:
        break;
    }
  }

  // Sorted on (tag, index); the first of equal keys in the storage's
  // children is kept, the others reported: a damaged directory may give
  // two children one name. Positions break ties, so no sort needs the
  // buffer a stable one takes.
  void dropDuplicates(std::vector<TaggedStream>& list, bool valueStreams) {
    std::sort(list.begin(), list.end(),
              [](const TaggedStream& a, const TaggedStream& b) {
                if (a.tag != b.tag) {
                  return a.tag < b.tag;
                }
                return a.index != b.index ? a.index < b.index
                                          : a.position < b.position;
              });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (kept > 0 && list[kept - 1].tag == list[i].tag &&
          list[kept - 1].index == list[i].index) {
        warnings.add(
            WarningKind::Duplicate,
            "two streams for property " +
                tagText(std::uint16_t(list[i].tag >> 16),
                        std::uint16_t(list[i].tag)) +
                (valueStreams ? " value " + std::to_string(list[i].index)
                              : std::string()) +
                ": the second is not read");
        continue;
      }
      list[kept++] = list[i];
    }
    list.resize(kept);
  }

  // The first stream (or value stream) of `tag` in a sorted list.
  static std::vector<TaggedStream>::const_iterator firstOf(
      const std::vector<TaggedStream>& list, std::uint32_t tag) {
    return std::lower_bound(
        list.begin(), list.end(), tag,
        [](const TaggedStream& s, std::uint32_t t) { return s.tag < t; });
  }

  const TaggedStream* findStream(std::uint32_t tag) const {
    auto at = firstOf(streams, tag);
    return at != streams.end() && at->tag == tag ? &*at : nullptr;
  }

  // The property stream: header, then whole 16-byte entries, put in tag
  // order as positions (a Property is large to move); the first of two
  // equal tags stays first.
  void readEntryOrder() {
    if (propertiesStream == kNoEntry) {
      return;
    }
    Bytes& bytes = reader.entryBytes;
    if (!readStreamInto(bounds, propertiesStream, bytes, entryLength,
                        warnings)) {
      return;
    }
    const std::uint32_t size = entryLength;
    if (size < options.headerSize) {
      warnings.add(WarningKind::PropertyStreamCut,
                   "the property stream is shorter than its " +
                       std::to_string(options.headerSize) + "-byte header");
      return;
    }
    if (options.headerSize >= 24) {
      for (int i = 0; i < 4; ++i) {
        contents.header[i] = readU32(bytes.data() + 8 + 4 * i);
      }
    }
    const std::uint32_t count =
        (size - options.headerSize) / kPropertyEntrySize;
    // Some writers pad the stream with zero bytes past its last entry.
    const std::uint32_t tail = (size - options.headerSize) % kPropertyEntrySize;
    if (std::any_of(bytes.data() + size - tail, bytes.data() + size,
                    [](unsigned char b) { return b != 0; })) {
      warnings.add(WarningKind::PropertyStreamCut,
                   "the property stream ends inside an entry");
    }
    const unsigned char* first = bytes.data() + options.headerSize;
    entryOrder.reserve(count);
    // Positions below count, whole entries after the header: every read
    // here and in addEntries is in bounds.
    for (std::uint32_t i = 0; i < count; ++i) {
      entryOrder.push_back(
          std::uint64_t(readU32(first + std::size_t(i) * kPropertyEntrySize))
              << 32 |
          i);
    }
    if (!std::is_sorted(entryOrder.begin(), entryOrder.end())) {
      std::sort(entryOrder.begin(), entryOrder.end());
    }
  }

  bool entryNames(std::uint32_t tag) const {
    auto at = std::lower_bound(entryOrder.begin(), entryOrder.end(),
                               std::uint64_t(tag) << 32);
    return at != entryOrder.end() && tagOf(*at) == tag;
  }

  // Room for every property the object gets, reserved once: its entries
  // less repeated tags, the streams no entry names, and an Object storage's
  // property.
  void reserveProperties() {
    std::size_t count = 0;
    for (std::size_t k = 0; k < entryOrder.size(); ++k) {
      if (k == 0 || tagOf(entryOrder[k]) != tagOf(entryOrder[k - 1])) {
        ++count;
      }
    }
    for (const TaggedStream& s : streams) {
      if (!entryNames(s.tag)) {
        ++count;
      }
    }
    if (contents.objectStorage != kNoEntry && !entryNames(objectTag)) {
      ++count;
    }
    items.reserve(count);
  }

  void addEntries() {
    if (entryOrder.empty()) {
      return;  // no property stream read: its buffer may hold nothing at all
    }
    const unsigned char* first = reader.entryBytes.data() + options.headerSize;
    for (const std::uint64_t key : entryOrder) {
      const unsigned char* p =
          first + std::size_t(key & 0xFFFFFFFFu) * kPropertyEntrySize;
      const std::uint32_t tag = tagOf(key);
      if (!items.empty() && items.back().tag() == tag) {
        warnings.add(WarningKind::Duplicate,
                     "two entries for property " +
                         tagText(static_cast<std::uint16_t>(tag >> 16),
                                 static_cast<std::uint16_t>(tag)) +
                         ": the second is ignored");
        continue;
      }
      Property& property = items.emplace_back();
      property.id = static_cast<std::uint16_t>(tag >> 16);
      property.type = static_cast<std::uint16_t>(tag);
      property.flags = readU32(p + 4);
      property.hasEntry = true;
      if (isInlineType(property.type)) {
        decodeFixed(property, p + 8);
      } else if (!isStreamType(property.type)) {
        // A type this library does not know: its 8 value bytes, as stored,
        // unless a stream turns up for it.
        property.bytes.assign(p + 8, p + 16);
      }
      if (!isInlineType(property.type)) {
        property.declaredSize = readU32(p + 8);
      }
    }
  }

  // Reads a text value's stream into the reader's text buffer.
  bool readText(std::uint32_t entry, std::uint32_t& length) {
    return readStreamInto(bounds, entry, reader.textBytes, length, warnings);
  }

  // A text value's bytes: those peeked at before, else its stream read now.
  bool readTextBytes(std::uint32_t entry, std::string_view& bytes) {
    if (entry == peekedEntry) {
      bytes = asText(peeked, peeked.size());
      return true;
    }
    std::uint32_t length;
    if (!readText(entry, length)) {
      return false;
    }
    bytes = asText(reader.textBytes, length);
    return true;
  }

  std::string_view peek(std::uint32_t tag) {
    const TaggedStream* stream = findStream(tag);
    if (stream == nullptr) {
      return {};
    }
    if (stream->entry != peekedEntry) {
      peekedEntry = kNoEntry;
      if (!readStream(bounds, stream->entry, peeked, warnings)) {
        return {};
      }
      peekedEntry = stream->entry;
    }
    return asText(peeked, peeked.size());
  }

  void setText(Property& p, std::string_view bytes) {
    p.hasStream = true;
    p.text = decoder.decode(p.id, p.type, bytes);
  }

  // The single value of a variable-length type other than text from its
  // stream's bytes.
  void setBytes(Property& p, Bytes&& bytes) {
    p.hasStream = true;
    if (p.type == kTypeGuid && bytes.size() != 16) {
      warnings.add(WarningKind::MalformedValue,
                   "property " + tagText(p.id, p.type) + " holds " +
                       std::to_string(bytes.size()) +
                       " bytes, not a GUID's 16");
    }
    p.bytes = std::move(bytes);
  }

  // The most an entry may claim for a stream of `streamSize` bytes without
  // claiming bytes the stream lacks: writers count a string's terminator
  // whether they store it in the stream or not, so an entry that equals the
  // stream's size, or exceeds it by one terminator, is sound. An entry that
  // claims less than the stream holds costs nothing: the stream is read
  // whole.
  static std::uint64_t mostSoundSize(std::uint16_t type,
                                     std::uint64_t streamSize) {
    if (type == kTypeString) {
      return streamSize + 2;
    }
    if (type == kTypeString8) {
      return streamSize + 1;
    }
    return streamSize;
  }

  void checkDeclaredSize(const Property& p, std::uint64_t streamSize) {
    if (p.hasEntry && p.type != kTypeObject &&
        p.declaredSize > mostSoundSize(p.type, streamSize)) {
      warnings.add(WarningKind::SizeMismatch,
                   "property " + tagText(p.id, p.type) + ": the entry claims " +
                       std::to_string(p.declaredSize) +
                       " bytes but the stream holds only " +
                       std::to_string(streamSize) +
                       ": the value may be cut short");
    }
  }

  void readValue(Property& p) {
    const std::uint32_t tag = p.tag();
    if (p.type == kTypeObject && tag == objectTag) {
      return;  // a storage: the attachment loads it
    }
    const TaggedStream* stream = findStream(tag);
    if (stream == nullptr && !isStreamType(p.type)) {
      return;
    }
    if (stream == nullptr) {
      if (p.hasEntry && (p.type & kTypeMultiple) == 0 &&
          !(p.type == kTypeObject && contents.objectStorage != kNoEntry)) {
        // Some writers leave out the stream of an empty value.
        if (p.declaredSize > mostSoundSize(p.type, 0)) {
          warnings.add(WarningKind::MissingStream,
                       "property " + tagText(p.id, p.type) +
                           " has an entry but no stream");
        }
      } else if (p.hasEntry && (p.type & kTypeMultiple) != 0) {
        warnings.add(WarningKind::MissingStream,
                     "property " + tagText(p.id, p.type) +
                         " has an entry but no stream");
      }
      return;
    }
    if (options.attachment && p.id == kIdAttachData && p.type == kTypeBinary) {
      contents.dataStream = stream->entry;
      p.hasStream = true;
      return;
    }
    if ((p.type & kTypeMultiple) != 0) {
      readMultiple(p, stream->entry);
      return;
    }
    if (isTextType(p.type)) {
      std::string_view bytes;
      if (readTextBytes(stream->entry, bytes)) {
        checkDeclaredSize(p, bytes.size());
        setText(p, bytes);
      }
      return;
    }
    Bytes bytes;
    if (!readStream(bounds, stream->entry, bytes, warnings)) {
      return;
    }
    checkDeclaredSize(p, bytes.size());
    if (isInlineType(p.type)) {
      // A fixed-length single type stored as a stream: read as if inline.
      warnings.add(
          WarningKind::MalformedValue,
          "property " + tagText(p.id, p.type) + " is stored as a stream");
      if (bytes.size() >= fixedWidth(p.type)) {
        decodeFixed(p, bytes.data());
      }
      p.hasStream = true;
      return;
    }
    setBytes(p, std::move(bytes));
  }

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
      p.bytes = std::move(bytes);  // a multi-valued type we do not know
      return;
    }
    const std::uint32_t unit = width != 0 ? width : lengthWidth;
    if (bytes.size() % unit != 0) {
      warnings.add(
          WarningKind::MalformedValue,
          "property " + tagText(p.id, p.type) + " ends inside a value");
    }
    const std::size_t count = bytes.size() / unit;
    p.values.reserve(count);
    if (width != 0) {
      // count whole values: every read is in bounds.
      for (std::size_t i = 0; i < count; ++i) {
        Property& value = p.values.emplace_back();
        value.id = p.id;
        value.type = single;
        if (single == kTypeGuid) {
          value.bytes.assign(bytes.begin() + std::ptrdiff_t(i * width),
                             bytes.begin() + std::ptrdiff_t((i + 1) * width));
        } else {
          decodeFixed(value, bytes.data() + i * width);
        }
      }
      return;
    }
    // The length stream counts the values; each is a stream of its own.
    const std::uint32_t tag = p.tag();
    auto at = firstOf(values, tag);
    std::uint32_t missing = 0;
    for (std::size_t i = 0; i < count; ++i) {
      Property& value = p.values.emplace_back();
      value.id = p.id;
      value.type = single;
      value.declaredSize = readU32(bytes.data() + i * unit);
      while (at != values.end() && at->tag == tag && at->index < i) {
        ++at;
      }
      if (at != values.end() && at->tag == tag && at->index == i) {
        if (isTextType(single)) {
          std::string_view valueBytes;
          if (readTextBytes(at->entry, valueBytes)) {
            setText(value, valueBytes);
          }
        } else {
          Bytes valueBytes;
          if (readStream(bounds, at->entry, valueBytes, warnings)) {
            setBytes(value, std::move(valueBytes));
          }
        }
        ++at;
      } else {
        ++missing;
      }
    }
    if (missing > 0) {
      warnings.add(WarningKind::MissingStream,
                   "property " + tagText(p.id, p.type) + ": " +
                       std::to_string(missing) + " of " +
                       std::to_string(count) + " values have no stream");
    }
    valuesUsedUpTo[tag] = count;
  }

  // Streams that no entry names are properties all the same: everything
  // readable stays readable. Their room is reserved already.
  void addStreamsWithoutEntries() {
    withEntries = items.size();
    for (const TaggedStream& s : streams) {
      if (entryNames(s.tag)) {
        continue;
      }
      Property& p = items.emplace_back();
      p.id = static_cast<std::uint16_t>(s.tag >> 16);
      p.type = static_cast<std::uint16_t>(s.tag);
      if (isInlineType(p.type)) {
        std::uint32_t length;
        if (readText(s.entry, length) && length >= fixedWidth(p.type)) {
          decodeFixed(p, reader.textBytes.data());
        }
        p.hasStream = true;
      } else {
        p.declaredSize = 0;
        readValue(p);
      }
    }
    if (contents.objectStorage != kNoEntry && !entryNames(objectTag)) {
      Property& p = items.emplace_back();
      p.id = static_cast<std::uint16_t>(objectTag >> 16);
      p.type = kTypeObject;
    }
  }

  void reportStrayValues() {
    std::uint32_t stray = 0;
    for (const TaggedStream& v : values) {
      auto used = valuesUsedUpTo.find(v.tag);
      if (used == valuesUsedUpTo.end() || v.index >= used->second) {
        ++stray;
      }
    }
    if (stray > 0) {
      warnings.add(WarningKind::StrayStream,
                   std::to_string(stray) +
                       " value streams belong to no multi-valued property's "
                       "length stream");
    }
  }

  // The entries are sorted already, and so are the streams without
  // entries, but for an Object storage's property that went in after them:
  // mostly the lot is in order, and otherwise sorting those and one merge
  // sorts it.
  void sortProperties() {
    if (std::is_sorted(items.begin(), items.end(), byTag)) {
      return;
    }
    std::stable_sort(items.begin() + std::ptrdiff_t(withEntries), items.end(),
                     byTag);
    std::inplace_merge(items.begin(),
                       items.begin() + std::ptrdiff_t(withEntries), items.end(),
                       byTag);
  }

  ObjectReader& reader;
  LoadBounds& bounds;
  const ObjectReadOptions& options;
  Warnings warnings;
  ObjectContents contents;
  std::vector<TaggedStream>& streams;
  std::vector<TaggedStream>& values;
  std::vector<std::uint64_t>& entryOrder;
  std::vector<Property>& items;
  TextDecoder decoder;
  std::uint32_t propertiesStream = kNoEntry;
  std::uint32_t entryLength = 0;
  // The one stream read ahead of the others (`peek`), and its entry.
  Bytes peeked;
  std::uint32_t peekedEntry = kNoEntry;
  std::uint32_t objectTag = 0;
  std::size_t withEntries = 0;
  std::map<std::uint32_t, std::size_t> valuesUsedUpTo;
};

ObjectContents ObjectReader::read(std::uint32_t storageIndex,
                                  const ObjectReadOptions& options,
                                  std::vector<Warning>& warnings) {
  ObjectContents contents = Pass(*this, options, warnings).read(storageIndex);
  // Small buffers serve the next object; one that a body grew would only
  // hold memory through the rest of the load.
  for (Bytes* buffer : {&entryBytes, &textBytes}) {
    if (buffer->size() > kKeptBufferBytes) {
      Bytes().swap(*buffer);
    }
  }
  return contents;
}

}  // namespace kivmsg
