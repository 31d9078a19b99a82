// Message files for the model's tests, on the fixture writer: properties as
// entries of each storage's property stream and as streams of their own,
// written byte by byte from the format document (never by the model's
// code), so that a mistake made in both directions cannot hide.

#ifndef KIVMSG_TESTS_MESSAGE_MSG_BUILDER_H_
#define KIVMSG_TESTS_MESSAGE_MSG_BUILDER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kivmsg/message.h"
#include "testing/cfb_builder.h"
#include "testing/temp_file.h"

namespace kivtest {

// "/__recip_version1.0_#0000000A" for recipient(10); attachments alike;
// the embedded message's storage below an attachment's.
std::string recipient(std::uint32_t number);
std::string attachment(std::uint32_t number);
std::string embedded(const std::string& attachmentPath);
std::string hex8(std::uint32_t v);
// The 16 bytes of a GUID written "00020329-0000-0000-c000-000000000046".
Bytes guidBytes(const std::string& text);
// Little-endian bytes of v, `width` of them (zeros past the eighth).
Bytes le(std::uint64_t v, std::size_t width);
// An RTF body (1009) holding `rtf`: stored as it is ("MELA", whose CRC is
// not checked), or compressed ("LZFu": every byte a literal, then the end
// marker, under the CRC of the contents).
Bytes storedRtf(const std::string& rtf);
Bytes compressedRtf(const std::string& rtf);

class MsgBuilder {
 public:
  // Storages are "" for the message itself, else paths such as
  // recipient(0); each gets a property stream with the header its place
  // calls for (32 bytes at the top, 24 in an embedded message, else 8).
  MsgBuilder();

  // An entry with its value inline (the first `value.size()` of 8 bytes).
  MsgBuilder& inlineValue(const std::string& storage, std::uint16_t id,
                          std::uint16_t type, const Bytes& value);
  // A stream __substg1.0_IIIITTTT and its entry, whose size is the
  // stream's (plus 2 for String, 1 for String8).
  MsgBuilder& streamValue(const std::string& storage, std::uint16_t id,
                          std::uint16_t type, const Bytes& stream);
  MsgBuilder& text(const std::string& storage, std::uint16_t id,
                   const std::string& ascii);  // as String (UTF-16LE)
  // Multi-valued String, String8 or Binary: the length stream, one value
  // stream each and the entry.
  MsgBuilder& multiValue(const std::string& storage, std::uint16_t id,
                         std::uint16_t type, const std::vector<Bytes>& values);
  // An entry alone, as given.
  MsgBuilder& entry(const std::string& storage, std::uint32_t tag,
                    std::uint32_t valueLow, std::uint32_t valueHigh = 0);
  // A stream alone, by its name under the storage.
  MsgBuilder& stream(const std::string& storage, const std::string& name,
                     const Bytes& bytes);
  MsgBuilder& storage(const std::string& path);
  // The storage's property stream as given, in place of the one built.
  MsgBuilder& propertyStream(const std::string& storage, const Bytes& bytes);
  // The four header fields after the first 8 bytes (top and embedded).
  MsgBuilder& header(const std::string& storage, std::uint32_t nextRecipient,
                     std::uint32_t nextAttachment, std::uint32_t recipients,
                     std::uint32_t attachments);
  // Named properties: each call adds one entry to the map at the top,
  // GUIDs other than PS_MAPI and PS_PUBLIC_STRINGS into its GUID stream.
  MsgBuilder& namedLid(std::uint16_t id, const std::string& set,
                       std::uint32_t lid);
  MsgBuilder& namedString(std::uint16_t id, const std::string& set,
                          const std::string& ascii);

  CfbBuilder& cfb() { return builder; }
  Bytes build(CfbLayout* layout = nullptr);

 private:
  struct Object {
    Bytes entries;
    bool replaced = false;
    Bytes replacement;
    std::uint32_t header[4] = {};
  };
  Object& object(const std::string& storage);
  std::uint16_t guidIndex(const std::string& set);

  CfbBuilder builder;
  std::map<std::string, Object> objects;
  std::vector<std::string> guids;
  Bytes nameEntries;
  Bytes nameStrings;
};

// A message loaded from bytes, and the temporary file it was loaded from,
// which attachment data is read from later.
struct LoadedImage {
  std::unique_ptr<TempFile> file;
  kivmsg::LoadResult result;
  const kivmsg::Message& message() const { return *result.message; }
};
LoadedImage loadImage(const Bytes& image);
inline LoadedImage loadBuilt(MsgBuilder& b, CfbLayout* layout = nullptr) {
  return loadImage(b.build(layout));
}

// A message of a file: the one the file holds or one embedded in it.
struct MessageOfFile {
  std::string file;  // its name in the folder
  const kivmsg::Message* message;
};

// Every message of the .msg files in `folder`, in the order of their names,
// each followed by the messages embedded in it (the last attachment's
// first). `loaded` keeps the files loaded. Empty where there is no folder.
std::vector<MessageOfFile> messagesOfFiles(
    const std::string& folder, std::vector<kivmsg::LoadResult>& loaded);

}  // namespace kivtest

#endif  // KIVMSG_TESTS_MESSAGE_MSG_BUILDER_H_
