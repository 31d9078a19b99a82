// One object's storage (a message, a recipient, an attachment) read into a
// PropertyList, below the model, with every bound of one load kept: its
// children by name (child_names.h), its values by type (property_types.h),
// within the load's bounds (load_bounds.h).

#ifndef KIVMSG_MESSAGE_OBJECT_READER_H_
#define KIVMSG_MESSAGE_OBJECT_READER_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "container/ssfunctions.h"
#include "kivmsg/property.h"
#include "kivmsg/warning.h"
#include "message/load_bounds.h"
#include "message/property_types.h"

namespace kivmsg {

// The bytes of the object's stream for `tag`, read once: the text read
// later from that stream is decoded from these. Empty where there is none.
using StreamPeek = std::function<std::string_view(std::uint32_t tag)>;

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

#endif  // KIVMSG_MESSAGE_OBJECT_READER_H_
