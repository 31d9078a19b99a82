// The property layer of the message file format, below the model: what the
// children of an object's storage are by name, how a property's value is
// laid out by type, and one object's storage read into a PropertyList with
// every bound of one load kept.

#ifndef KIVMSG_MESSAGE_PROPERTY_LAYER_H_
#define KIVMSG_MESSAGE_PROPERTY_LAYER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "container/ssfunctions.h"
#include "container/storage_walk.h"
#include "kivmsg/property.h"
#include "kivmsg/warning.h"
#include "message/textcodec.h"

namespace kivmsg {

// What the name of a child of an object storage says it is.
struct ChildName {
  enum Kind {
    Other,
    PropertiesStream,  // __properties_version1.0
    Property,          // __substg1.0_IIIITTTT
    Value,             // __substg1.0_IIIITTTT-XXXXXXXX: one value of many
    Recipient,         // __recip_version1.0_#XXXXXXXX
    Attachment,        // __attach_version1.0_#XXXXXXXX
    NameId,            // __nameid_version1.0
  };
  Kind kind = Other;
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  // The value's index (Value), or the storage's number (Recipient,
  // Attachment); numbered is false where the digits are not 8 hex digits.
  std::uint32_t number = 0;
  bool numbered = false;
};
ChildName classifyChild(std::string_view name);
// The name of the Recipient or Attachment storage numbered `number`, as
// classifyChild() reads it back: "__recip_version1.0_#0000000A".
std::string objectStorageName(ChildName::Kind kind, std::uint32_t number);

// Bytes per value of a fixed-length type, single or as the element of a
// multi-valued one (Guid counts: its multi-valued form is one stream of
// 16-byte values); 0 for the other types.
std::uint32_t fixedWidth(std::uint16_t singleType);
// Fixed-length single types keep their value inside the property stream's
// entry; everything else is in a stream of its own.
bool isInlineType(std::uint16_t type);
// Bytes per entry of the length stream of a multi-valued String, String8 or
// Binary; 0 for every other type.
std::uint32_t lengthEntryWidth(std::uint16_t type);

// Sets the value of `property` (a single type of fixedWidth() bytes) from
// those bytes at `p`.
void decodeFixed(Property& property, const unsigned char* p);

// Turns the bytes of a String or String8 value into UTF-8, a String8 one
// through the object's code page (its text body and HTML body through the
// body's page where that differs), without the terminator some writers
// store. A plain value: a load decodes a text per stream, thousands of them.
struct TextDecoder {
  CodePageUse* page = nullptr;      // not owned; none keeps the bytes as read
  CodePageUse* bodyPage = nullptr;  // not owned; none: `page`
  std::string decode(std::uint16_t id, std::uint16_t type,
                     std::string_view bytes) const;
};

// The bytes of the object's stream for `tag`, read once: the text read
// later from that stream is decoded from these. Empty where there is none.
using StreamPeek = std::function<std::string_view(std::uint32_t tag)>;

// What one load shares between the storages it reads: the storage walk's
// per-entry marks, and the byte and listing budgets of message/limits.h.
struct LoadBounds {
  explicit LoadBounds(SSFUNCTIONS::Storage& storage);

  SSFUNCTIONS::Storage* storage;  // not owned
  SSFUNCTIONS::WalkMarks marks;
  std::uint64_t bytesLeft;
  std::uint64_t listedLeft;

  // Marks the storage at `index` entered; false when it was before (shared
  // by two parents, or leading back to an ancestor) or is no storage.
  [[nodiscard]] bool enter(std::uint32_t index);
};

// Bounded warnings for one object, each raised (raise_warning.h): past
// kMaxWarningsPerObject, one more counts the rest.
class Warnings {
 public:
  explicit Warnings(std::vector<Warning>& target) : kept(target) {}
  void add(WarningKind kind, std::string text);
  ~Warnings();
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;

 private:
  std::vector<Warning>& kept;
  std::uint32_t dropped = 0;
};

// The fresh children of the storage at `index`: entries no storage read
// before has listed, each once. A child tree that belongs to a storage read
// before, and a listing past the load's budget, give none, with a warning.
std::vector<std::uint32_t> listChildren(LoadBounds& bounds, std::uint32_t index,
                                        Warnings& warnings);

// Reads the stream of entry `index` whole, within the load's byte budget;
// false (and a warning) when the budget does not allow it.
bool readStream(LoadBounds& bounds, std::uint32_t index, Bytes& out,
                Warnings& warnings);
// The same into the start of `buffer`, which grows to hold the stream and
// never shrinks; `length` is what was read.
bool readStreamInto(LoadBounds& bounds, std::uint32_t index, Bytes& buffer,
                    std::uint32_t& length, Warnings& warnings);

// One object storage (message, recipient, attachment) read.
struct ObjectContents {
  PropertyList properties;
  struct Child {
    std::uint32_t number = 0;
    bool numbered = false;
    std::uint32_t entry = 0;
  };
  std::vector<Child> recipients;   // in storage-number order
  std::vector<Child> attachments;  // in storage-number order
  std::uint32_t nameIdStorage = SSFUNCTIONS::DirTree::End;
  // The storage of an Object property (3701000D): an embedded message or
  // an OLE object.
  std::uint32_t objectStorage = SSFUNCTIONS::DirTree::End;
  // The attachment data stream (37010102), left unread.
  std::uint32_t dataStream = SSFUNCTIONS::DirTree::End;
  // The property stream's header fields, zero where it has none.
  std::uint32_t header[4] = {};
};

struct ObjectReadOptions {
  std::uint32_t headerSize = 8;
  TextDecoder decoder;
  // Where set, called once the fixed-length entries are known and before any
  // text is decoded, to choose the decoder in place of `decoder`: a
  // message's code page is told by its own fixed-length properties, or by
  // the charset of its headers, which `peek` reads.
  std::function<TextDecoder(const PropertyList& fixed, const StreamPeek& peek)>
      chooseDecoder;
  // The attachment data stream is not read: AttachmentData reads it later.
  bool attachment = false;
};

// Reads the object storages of one load, one after another: a load may read
// thousands of small ones, and the buffers here serve each in turn. One read
// ends before the next begins (an embedded message's storage is read after
// the attachment that holds it).
class ObjectReader {
 public:
  explicit ObjectReader(LoadBounds& b) : bounds(b) {}
  ObjectReader(const ObjectReader&) = delete;
  ObjectReader& operator=(const ObjectReader&) = delete;

  ObjectContents read(std::uint32_t storageIndex,
                      const ObjectReadOptions& options,
                      std::vector<Warning>& warnings);

 private:
  class Pass;  // one object's read

  // A stream child of the object, by the tag its name carries.
  struct TaggedStream {
    std::uint32_t tag;
    std::uint32_t index;  // of the value, for value streams
    std::uint32_t entry;
    std::uint32_t position;  // among the storage's children
  };

  LoadBounds& bounds;
  std::vector<TaggedStream> streams;
  std::vector<TaggedStream> values;
  // The property stream's entries as tag << 32 | position, in tag order.
  std::vector<std::uint64_t> entryOrder;
  // The property stream, and each text value's stream in turn, at their
  // start: kept from object to object (up to a size) and never shrunk
  // between, so that a read does not fill them with zeros again.
  Bytes entryBytes;
  Bytes textBytes;
};

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_PROPERTY_LAYER_H_
