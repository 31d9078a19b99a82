// Signed and encrypted messages written as MIME: a signed message's signed
// entity as stored, so that its signature still holds, and an opaque or
// encrypted message's envelope as application/pkcs7-mime.

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "kivmsg/reader_view.h"
#include "message/ascii.h"
#include "mime/eml_parts.h"
#include "mime/mimestream.h"

namespace kivmime {
namespace eml {
namespace {

using kivmsg::asciiLowered;
using kivmsg::Attachment;
using kivmsg::equalsIgnoringAsciiCase;
using kivmsg::Message;
using kivmsg::startsWithIgnoringAsciiCase;

bool isClass(const Message& message, std::string_view messageClass) {
  return equalsIgnoringAsciiCase(oneLine(message.messageClass), messageClass);
}

// What the envelope holds, from the content type OID near its start:
// signed data (1.2.840.113549.1.7.2) or, by default, enveloped data.
const char* smimeType(const kivmsg::AttachmentData& data) {
  unsigned char head[64] = {};
  const std::size_t n = data.read(0, head, sizeof head);
  static const unsigned char kPkcs7[] = {0x06, 0x09, 0x2A, 0x86, 0x48,
                                         0x86, 0xF7, 0x0D, 0x01, 0x07};
  const unsigned char* end = head + n;
  const unsigned char* at =
      std::search(static_cast<const unsigned char*>(head), end,
                  std::begin(kPkcs7), std::end(kPkcs7));
  // Measured from `at`, which is `end` when the OID is not there: a pointer
  // past the OID could lie past the buffer.
  if (end - at > static_cast<std::ptrdiff_t>(sizeof kPkcs7) &&
      at[sizeof kPkcs7] == 0x02) {
    return "signed-data";
  }
  return "enveloped-data";
}

// Whether the entity's own header block says MIME-Version.
bool entityHasMimeVersion(const kivmsg::AttachmentData& data) {
  unsigned char head[8192] = {};
  const std::size_t n = data.read(0, head, sizeof head);
  std::string text = asciiLowered(std::string(head, head + n));
  const std::size_t blank = std::min(text.find("\n\n"), text.find("\r\n\r\n"));
  if (blank != std::string::npos) {
    text.erase(blank);
  }
  return text.rfind("mime-version:", 0) == 0 ||
         text.find("\nmime-version:") != std::string::npos;
}

}  // namespace

const Attachment* signedEntity(const Message& message) {
  if (!isClass(message, "IPM.Note.SMIME.MultipartSigned")) {
    return nullptr;
  }
  const Attachment* found = nullptr;
  for (const Attachment& a : message.attachments) {
    if (!a.data.present() || a.data.size() == 0) {
      continue;
    }
    if (startsWithIgnoringAsciiCase(oneLine(a.mimeTag), "multipart/signed")) {
      return &a;
    }
    if (found == nullptr) {
      found = &a;
    }
  }
  return found;
}

const Attachment* opaqueEnvelope(const Message& message) {
  if (!isClass(message, "IPM.Note.SMIME")) {
    return nullptr;
  }
  for (const Attachment& a : message.attachments) {
    const std::string tag = asciiLowered(oneLine(a.mimeTag));
    if (a.data.present() &&
        (startsWithIgnoringAsciiCase(tag, "application/pkcs7-mime") ||
         startsWithIgnoringAsciiCase(tag, "application/x-pkcs7-mime") ||
         asciiLowered(a.fileName()).find(".p7m") != std::string::npos)) {
      return &a;
    }
  }
  return nullptr;
}

Owned<GMimeObject> envelopePart(const Attachment& a) {
  Owned<GMimeObject> part = dataPart("application/pkcs7-mime", a.data);
  g_mime_object_set_content_type_parameter(part.get(), "smime-type",
                                           smimeType(a.data));
  const std::string name = kivmsg::readingName(a);
  setDisposition(part.get(), "attachment", name.empty() ? "smime.p7m" : name);
  return part;
}

Owned<GMimeStream> signedMessageStream(const Message& message,
                                       const Attachment& entity) {
  Owned<GMimeMessage> headers = messageHeaders(message);
  std::unique_ptr<GMimeFormatOptions, FreeOptions> options = crlfOptions();
  // The message's own list: the part it was parsed with has headers too.
  char* text = g_mime_header_list_to_string(
      g_mime_object_get_header_list(GMIME_OBJECT(headers.get())),
      options.get());
  std::string head = text != nullptr ? text : "";
  g_free(text);
  if (!entityHasMimeVersion(entity.data)) {
    head += "MIME-Version: 1.0\r\n";
  }
  Owned<GMimeStream> cat(g_mime_stream_cat_new());
  Owned<GMimeStream> headStream(
      g_mime_stream_mem_new_with_buffer(head.data(), head.size()));
  Owned<GMimeStream> body(attachmentStream(entity.data));
  g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat.get()), headStream.get());
  g_mime_stream_cat_add_source(GMIME_STREAM_CAT(cat.get()), body.get());
  return cat;
}

}  // namespace eml
}  // namespace kivmime
