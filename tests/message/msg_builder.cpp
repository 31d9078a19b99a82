/*
 * Gathers a message's properties in memory and writes them out as a compound file for the tests to
 * load. Value calls append 16-byte entries to the object kept for their storage and hand their
 * streams straight to the CfbBuilder, while named properties collect in three buffers of their
 * own. The property streams and the name map are written by build(), so it comes after all other
 * calls. The free functions encode RTF bodies and GUIDs, and load images or whole folders through
 * kivmsg::load.
 */
#include "tests/message/msg_builder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "testing/msg_files.h"

namespace kivtest {
namespace {

const char kPsMapi[] = "00020328-0000-0000-c000-000000000046";
const char kPsPublicStrings[] = "00020329-0000-0000-c000-000000000046";

void put(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Keeps the low four digits of the eight: 0x37 becomes "00000037" and then "0037". Higher bits are
// dropped.
std::string hex4(std::uint32_t v) {
  return hex8(v).substr(4);
}

// Setting bit 0x20 turns capitals into small letters, so 'C' and 'c' both give 12. The caller must
// pass a hex digit; nothing else is caught.
int hexDigit(char c) {
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

}  // namespace

std::string hex8(std::uint32_t v) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

std::string recipient(std::uint32_t number) {
  return "/__recip_version1.0_#" + hex8(number);
}
std::string attachment(std::uint32_t number) {
  return "/__attach_version1.0_#" + hex8(number);
}
std::string embedded(const std::string& attachmentPath) {
  return attachmentPath + "/__substg1.0_3701000D";
}

Bytes le(std::uint64_t v, std::size_t width) {
  Bytes out;
  for (std::size_t i = 0; i < width; ++i) {
    // Shifting a 64-bit value by 64 or more is undefined, hence the test for i < 8. le(0x1234, 4)
    // gives 34 12 00 00.
    out.push_back(static_cast<unsigned char>(i < 8 ? v >> (8 * i) : 0));
  }
  return out;
}

Bytes storedRtf(const std::string& rtf) {
  // The first field counts what follows it: three fields of 4 bytes and the text, so 17 for 5
  // bytes of RTF.
  Bytes out = le(rtf.size() + 12, 4);
  for (const Bytes& field : {le(rtf.size(), 4), le(0x414C454D, 4), le(0, 4),
                             Bytes(rtf.begin(), rtf.end())}) {
    out.insert(out.end(), field.begin(), field.end());
  }
  return out;
}

Bytes compressedRtf(const std::string& rtf) {
  // The dictionary starts with 207 bytes; a reference to where the next
  // byte would go ends the contents.
  const std::uint32_t end = (207 + rtf.size()) % 4096;
  Bytes contents;
  // The <= gives a text whose length is a multiple of 8 one more round with nothing to take, which
  // writes just the control byte 1 and the end marker. A text of 3 bytes needs one round, with
  // control byte 1 << 3 = 8.
  for (std::size_t i = 0; i <= rtf.size(); i += 8) {
    const std::size_t take = std::min<std::size_t>(8, rtf.size() - i);
    // Literals have their bit clear; the end marker follows the last one.
    contents.push_back(take < 8 ? static_cast<unsigned char>(1u << take) : 0);
    contents.insert(contents.end(), rtf.begin() + std::ptrdiff_t(i),
                    rtf.begin() + std::ptrdiff_t(i + take));
    if (take < 8) {
      // A reference is 12 bits of position and 4 bits of length, high byte first. For 3 bytes of
      // text the position is 210 (0xD2), giving 0D 20.
      contents.push_back(static_cast<unsigned char>(end >> 4));
      contents.push_back(static_cast<unsigned char>((end & 0x0F) << 4));
    }
  }
  // CRC-32 of the contents, reflected, without the usual inversions.
  std::uint32_t crc = 0;
  for (const unsigned char c : contents) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) {
      // 0u - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is applied without a branch.
      crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
  }
  Bytes out = le(contents.size() + 12, 4);
  for (const Bytes& field :
       {le(rtf.size(), 4), le(0x75465A4C, 4), le(crc, 4), contents}) {
    out.insert(out.end(), field.begin(), field.end());
  }
  return out;
}

// Expects 32 hex digits, dashes anywhere: the return reads raw[15], so a shorter text would read
// past the end. "00020329-..." starts with the bytes 29 03 02 00.
Bytes guidBytes(const std::string& text) {
  std::string digits;
  for (char c : text) {
    if (c != '-') {
      digits.push_back(c);
    }
  }
  Bytes raw;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    raw.push_back(static_cast<unsigned char>(hexDigit(digits[i]) << 4 |
                                             hexDigit(digits[i + 1])));
  }
  // The first three fields are stored little-endian.
  return {raw[3], raw[2], raw[1],  raw[0],  raw[5],  raw[4],  raw[7],  raw[6],
          raw[8], raw[9], raw[10], raw[11], raw[12], raw[13], raw[14], raw[15]};
}

// Returns the result whether or not loading worked, so a caller unsure of its image tests
// result.ok() before it calls message().
LoadedImage loadImage(const Bytes& image) {
  LoadedImage loaded;
  loaded.file = std::make_unique<TempFile>(image);
  loaded.result = kivmsg::load(loaded.file->path);
  return loaded;
}

MsgBuilder::MsgBuilder() {
  // Registers the top object at once, so that a message without a single property still gets its
  // property stream.
  object("");
}

// Creates the object on first use and finds it again later. References into a std::map survive
// later insertions, so callers may hold one while other storages are added.
MsgBuilder::Object& MsgBuilder::object(const std::string& storage) {
  if (!storage.empty()) {
    builder.addStorage(storage);
  }
  return objects[storage];
}

MsgBuilder& MsgBuilder::inlineValue(const std::string& storage,
                                    std::uint16_t id, std::uint16_t type,
                                    const Bytes& value) {
  Bytes v = value;
  // Pads a short value with zeros and cuts a long one, which keeps the entry at 16 bytes: tag 4,
  // flags 4, value 8.
  v.resize(8, 0);
  Object& o = object(storage);
  put(o.entries, le(std::uint32_t(id) << 16 | type, 4));
  put(o.entries, le(6, 4));  // readable, writable
  put(o.entries, v);
  return *this;
}

MsgBuilder& MsgBuilder::streamValue(const std::string& storage,
                                    std::uint16_t id, std::uint16_t type,
                                    const Bytes& bytes) {
  // The terminator is added whether or not the bytes already hold one: "Hi" as 4 bytes of UTF-16
  // is declared as 6, and with its two zero bytes included as 8.
  const std::uint32_t terminator = type == 0x001F ? 2 : type == 0x001E ? 1 : 0;
  stream(storage, prop(hex4(id), hex4(type)), bytes);
  return entry(storage, std::uint32_t(id) << 16 | type,
               static_cast<std::uint32_t>(bytes.size()) + terminator);
}

MsgBuilder& MsgBuilder::text(const std::string& storage, std::uint16_t id,
                             const std::string& ascii) {
  return streamValue(storage, id, 0x001F, utf16le(ascii));
}

MsgBuilder& MsgBuilder::multiValue(const std::string& storage, std::uint16_t id,
                                   std::uint16_t type,
                                   const std::vector<Bytes>& values) {
  // The mask takes off the multiple-value bit, so 0x1102 counts as Binary. Its lengths take 8
  // bytes each, the others 4: three strings make a length stream of 12 bytes, and the entry
  // declares that 12.
  const bool binary = (type & 0x0FFF) == 0x0102;
  Bytes lengths;
  for (std::size_t i = 0; i < values.size(); ++i) {
    put(lengths, le(values[i].size(), binary ? 8 : 4));
    stream(
        storage,
        prop(hex4(id), hex4(type)) + "-" + hex8(static_cast<std::uint32_t>(i)),
        values[i]);
  }
  stream(storage, prop(hex4(id), hex4(type)), lengths);
  return entry(storage, std::uint32_t(id) << 16 | type,
               static_cast<std::uint32_t>(lengths.size()));
}

MsgBuilder& MsgBuilder::entry(const std::string& storage, std::uint32_t tag,
                              std::uint32_t valueLow, std::uint32_t valueHigh) {
  Object& o = object(storage);
  put(o.entries, le(tag, 4));
  put(o.entries, le(6, 4));
  put(o.entries, le(valueLow, 4));
  put(o.entries, le(valueHigh, 4));
  return *this;
}

MsgBuilder& MsgBuilder::stream(const std::string& storage,
                               const std::string& name, const Bytes& bytes) {
  if (!storage.empty()) {
    // Makes the storage an object, so build() writes it a property stream even if no entry is ever
    // added. The top needs no call, as the constructor registered it.
    object(storage);
  }
  builder.addStream(storage + "/" + name, bytes);
  return *this;
}

// Unlike object(), adds the bare storage: build() writes no property stream for it unless another
// call names it too.
MsgBuilder& MsgBuilder::storage(const std::string& path) {
  builder.addStorage(path);
  return *this;
}

MsgBuilder& MsgBuilder::propertyStream(const std::string& storage,
                                       const Bytes& bytes) {
  Object& o = object(storage);
  // A flag of its own, since an empty replacement is a valid one. Entries added to the storage are
  // then left out of the file.
  o.replaced = true;
  o.replacement = bytes;
  return *this;
}

MsgBuilder& MsgBuilder::header(const std::string& storage,
                               std::uint32_t nextRecipient,
                               std::uint32_t nextAttachment,
                               std::uint32_t recipients,
                               std::uint32_t attachments) {
  Object& o = object(storage);
  o.header[0] = nextRecipient;
  o.header[1] = nextAttachment;
  o.header[2] = recipients;
  o.header[3] = attachments;
  return *this;
}

// Indexes 1 and 2 are fixed; the others are 3 plus the place in the GUID stream, so the first new
// set gets 3. Sets are compared as text, so a different spelling in capitals counts as another
// set.
std::uint16_t MsgBuilder::guidIndex(const std::string& set) {
  if (set == kPsMapi) {
    return 1;
  }
  if (set == kPsPublicStrings) {
    return 2;
  }
  for (std::size_t i = 0; i < guids.size(); ++i) {
    if (guids[i] == set) {
      return static_cast<std::uint16_t>(3 + i);
    }
  }
  guids.push_back(set);
  return static_cast<std::uint16_t>(2 + guids.size());
}

MsgBuilder& MsgBuilder::namedLid(std::uint16_t id, const std::string& set,
                                 std::uint32_t lid) {
  put(nameEntries, le(lid, 4));
  // The high half is the id's distance from 0x8000, so ids must not lie below that; the low half
  // is the GUID index shifted over the kind bit, 0 for a number. Id 0x8002 in PS_MAPI gives
  // 0x00020002.
  put(nameEntries,
      le(std::uint32_t(id - 0x8000) << 16 | std::uint32_t(guidIndex(set)) << 1,
         4));
  return *this;
}

MsgBuilder& MsgBuilder::namedString(std::uint16_t id, const std::string& set,
                                    const std::string& ascii) {
  // Taken before anything is appended, as the entry must point at the name's length field.
  const std::uint32_t offset = static_cast<std::uint32_t>(nameStrings.size());
  const Bytes name = utf16le(ascii);
  put(nameStrings, le(name.size(), 4));
  put(nameStrings, name);
  // Names start on multiples of 4. "abc" takes 4 + 6 = 10 bytes and is padded to 12, while its
  // length field still says 6.
  nameStrings.resize((nameStrings.size() + 3) / 4 * 4, 0);
  put(nameEntries, le(offset, 4));
  put(nameEntries, le(std::uint32_t(id - 0x8000) << 16 |
                          std::uint32_t(guidIndex(set)) << 1 | 1,
                      4));
  return *this;
}

// Adds its streams to the shared CfbBuilder, so a second call would add them all again.
Bytes MsgBuilder::build(CfbLayout* layout) {
  for (const auto& [path, o] : objects) {
    const bool top = path.empty();
    static const std::string kEmbedded = "/__substg1.0_3701000D";
    // Goes by the end of the path: a recipient inside an embedded message ends in its own name and
    // so gets the short header.
    const bool inEmbedded = path.size() >= kEmbedded.size() &&
                            path.compare(path.size() - kEmbedded.size(),
                                         kEmbedded.size(), kEmbedded) == 0;
    // Eight zero bytes start each header; the four fields bring it to 24, and the resize below
    // brings the top one to 32.
    Bytes stream(8, 0);
    if (top || inEmbedded) {
      for (std::uint32_t field : o.header) {
        put(stream, le(field, 4));
      }
      if (top) {
        stream.resize(32, 0);
      }
    }
    put(stream, o.entries);
    builder.addStream(path + "/__properties_version1.0",
                      o.replaced ? o.replacement : stream);
  }
  if (!nameEntries.empty()) {
    Bytes guidStream;
    // Must keep the order of guids, because guidIndex() has already put the positions into the
    // entries.
    for (const std::string& g : guids) {
      put(guidStream, guidBytes(g));
    }
    builder.addStream("/__nameid_version1.0/" + prop("0002", "0102"),
                      guidStream);
    builder.addStream("/__nameid_version1.0/" + prop("0003", "0102"),
                      nameEntries);
    builder.addStream("/__nameid_version1.0/" + prop("0004", "0102"),
                      nameStrings);
  }
  return builder.build(layout);
}

std::vector<MessageOfFile> messagesOfFiles(
    const std::string& folder, std::vector<kivmsg::LoadResult>& loaded) {
  std::vector<MessageOfFile> out;
  const std::vector<std::string> files = msgFilesIn(folder);
  loaded.reserve(loaded.size() + files.size());
  for (const std::string& file : files) {
    kivmsg::LoadResult result = kivmsg::load(file);
    if (!result.ok()) {
      // A file that fails to load is passed over without a word, so the result may cover fewer
      // files than the folder holds.
      continue;
    }
    // The pointer is taken before the move below; moving the result hands over the message itself,
    // so the pointer stays good as long as the caller keeps `loaded`.
    std::vector<const kivmsg::Message*> pending{result.message.get()};
    loaded.push_back(std::move(result));
    while (!pending.empty()) {
      const kivmsg::Message* m = pending.back();
      pending.pop_back();
      for (const kivmsg::Attachment& a : m->attachments) {
        if (a.message) {
          pending.push_back(a.message.get());
        }
      }
      out.push_back({std::filesystem::path(file).filename().string(), m});
    }
  }
  return out;
}

}  // namespace kivtest
