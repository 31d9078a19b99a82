// Attachments written as MIME parts: their type (the stored MIME tag, else
// one from the extension), their encoding, disposition and ids, and an
// embedded message as message/rfc822.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kivmsg/reader_view.h"
#include "message/ascii.h"
#include "mime/eml_parts.h"
#include "mime/limits.h"
#include "mime/mimeparams.h"
#include "mime/mimestream.h"

namespace kivmime {
namespace eml {
namespace {

using kivmsg::asciiLowered;
using kivmsg::Attachment;
using kivmsg::AttachMethod;
using kivmsg::startsWithIgnoringAsciiCase;

std::string mimeTypeOfExtension(std::string extension) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {"bmp", "image/bmp"},
      {"csv", "text/csv"},
      {"doc", "application/msword"},
      {"docx",
       "application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"gif", "image/gif"},
      {"gz", "application/gzip"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ics", "text/calendar"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"json", "application/json"},
      {"mp3", "audio/mpeg"},
      {"mp4", "video/mp4"},
      {"msg", "application/vnd.ms-outlook"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"p7m", "application/pkcs7-mime"},
      {"p7s", "application/pkcs7-signature"},
      {"pdf", "application/pdf"},
      {"png", "image/png"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx",
       "application/"
       "vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"txt", "text/plain"},
      {"vcf", "text/vcard"},
      {"wav", "audio/wav"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx",
       "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"xml", "application/xml"},
      {"zip", "application/zip"},
  };
  extension = asciiLowered(extension);
  if (!extension.empty() && extension.front() == '.') {
    extension.erase(0, 1);
  }
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) {
      return type;
    }
  }
  return "application/octet-stream";
}

bool isToken(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F ||
        std::string_view("()<>@,;:\\\"/[]?=").find(c) !=
            std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// The attachment's MIME tag where it is a type at all (type/subtype, both
// tokens), in lower case; else empty.
std::string storedMimeType(const Attachment& a) {
  std::string tag = asciiLowered(oneLine(a.mimeTag));
  tag = tag.substr(0, tag.find(';'));
  tag = oneLine(tag);
  const std::size_t slash = tag.find('/');
  if (slash != std::string::npos && isToken(tag.substr(0, slash)) &&
      isToken(tag.substr(slash + 1))) {
    return tag;
  }
  return std::string();
}

// The attachment's type: its MIME tag where that is a type at all, else
// one from its extension. Most bytes go out base64, which multipart and
// message types do not allow: multipart types become octet streams, and
// message types too unless identityEncoding() finds that the bytes can go
// as they are.
std::string mimeTypeOf(const Attachment& a) {
  const std::string stored = storedMimeType(a);
  if (!stored.empty()) {
    return startsWithIgnoringAsciiCase(stored, "multipart/") ||
                   startsWithIgnoringAsciiCase(stored, "message/")
               ? "application/octet-stream"
               : stored;
  }
  std::string extension = a.extension;
  if (extension.empty()) {
    const std::string& name = a.fileName();
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
      extension = name.substr(dot + 1);
    }
  }
  return mimeTypeOfExtension(extension);
}

// How a message type's bytes can go unencoded, as MIME demands of every
// message type: 7bit or 8bit, where no line is longer than 998 bytes and
// no byte is a zero or a CR alone; nothing otherwise. Partial
// and external-body messages stand for another message, which a reader
// would go and fetch or reassemble: those never go as they are.
std::optional<GMimeContentEncoding> identityEncoding(
    const std::string& type, const kivmsg::AttachmentData& data) {
  if (!startsWithIgnoringAsciiCase(type, "message/") ||
      type == "message/partial" || type == "message/external-body" ||
      !data.present()) {
    return std::nullopt;
  }
  bool eightBit = false;
  bool afterCr = false;
  std::size_t lineLength = 0;
  unsigned char piece[8192];
  for (std::uint64_t offset = 0;;) {
    const std::size_t n = data.read(offset, piece, sizeof piece);
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned char c = piece[i];
      if (afterCr && c != '\n') {
        return std::nullopt;  // a CR alone
      }
      afterCr = c == '\r';
      if (c == '\n') {
        lineLength = 0;
      } else if (c != '\r') {
        if (c == 0 || ++lineLength > 998) {
          return std::nullopt;
        }
        eightBit = eightBit || c >= 0x80;
      }
    }
    offset += n;
    if (n < sizeof piece) {
      break;
    }
  }
  if (afterCr) {
    return std::nullopt;
  }
  return eightBit ? GMIME_CONTENT_ENCODING_8BIT : GMIME_CONTENT_ENCODING_7BIT;
}

// What a by-reference attachment points at: its long path, else its path.
std::string referencePath(const Attachment& a) {
  for (const std::uint16_t id :
       {std::uint16_t(0x370D), std::uint16_t(0x3708)}) {
    const kivmsg::Property* p = a.properties.find(id);
    if (p != nullptr && !p->text.empty()) {
      return oneLine(p->text);
    }
  }
  return std::string();
}

}  // namespace

Owned<GMimeObject> dataPart(const std::string& type,
                            const kivmsg::AttachmentData& data) {
  const std::size_t slash = type.find('/');
  Owned<GMimePart> part(g_mime_part_new_with_type(
      type.substr(0, slash).c_str(), type.substr(slash + 1).c_str()));
  Owned<GMimeStream> stream(attachmentStream(data));
  Owned<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(
      stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), wrapper.get());
  // base64 whatever the type: the bytes come back exactly, and nothing
  // needs to look at them before they are written.
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  return Owned<GMimeObject>(GMIME_OBJECT(part.release()));
}

void setDisposition(GMimeObject* part, const char* disposition,
                    const std::string& fileName) {
  Owned<GMimeContentDisposition> d(g_mime_content_disposition_new());
  g_mime_content_disposition_set_disposition(d.get(), disposition);
  g_mime_object_set_content_disposition(part, d.get());
  const std::string name = oneLine(fileName);
  if (!name.empty()) {
    if (GMIME_IS_PART(part)) {
      g_mime_part_set_filename(GMIME_PART(part), name.c_str());
    } else {
      g_mime_object_set_content_disposition_parameter(part, "filename",
                                                      name.c_str());
    }
  }
  rewriteParameterHeaders(part);
}

Owned<GMimeObject> attachmentPart(const Attachment& a, bool related,
                                  const Within& within) {
  const std::uint32_t method =
      a.method.value_or(std::uint32_t(AttachMethod::ByValue));
  if (a.message) {
    if (within.depth >= kMaxEmlDepth) {
      return nullptr;
    }
    if (const Attachment* entity = signedEntity(*a.message)) {
      // As stored, as at the top: a part that GMime writes byte for byte.
      Owned<GMimePart> part(g_mime_part_new_with_type("message", "rfc822"));
      Owned<GMimeStream> stream = signedMessageStream(*a.message, *entity);
      Owned<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(
          stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
      g_mime_part_set_content(part.get(), wrapper.get());
      g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_8BIT);
      Owned<GMimeObject> object(GMIME_OBJECT(part.release()));
      setDisposition(object.get(), "attachment", kivmsg::readingName(a));
      return object;
    }
    Owned<GMimeMessage> inner = buildMessage(
        *a.message, {within.depth + 1, kivreader::embeddedPath(within.where, a),
                     within.met, within.options});
    if (!inner) {
      return nullptr;
    }
    Owned<GMimeObject> part(GMIME_OBJECT(
        g_mime_message_part_new_with_message("rfc822", inner.get())));
    setDisposition(part.get(), "attachment", kivmsg::readingName(a));
    return part;
  }
  Owned<GMimeObject> part;
  std::string description;
  if (method == std::uint32_t(AttachMethod::Storage)) {
    part = dataPart("application/octet-stream", a.data);
    description = "OLE object: its storage is not carried over";
  } else if (method == std::uint32_t(AttachMethod::ByReference) ||
             method == std::uint32_t(AttachMethod::ByReferenceOnly) ||
             method == std::uint32_t(AttachMethod::ByWebReference)) {
    part = dataPart("application/octet-stream", a.data);
    const std::string path = referencePath(a);
    description = "attached by reference" +
                  (path.empty() ? std::string() : " to " + path) +
                  ": only what the message holds is here";
  } else if (const std::string stored = storedMimeType(a);
             const auto encoding = identityEncoding(stored, a.data)) {
    part = dataPart(stored, a.data);
    g_mime_part_set_content_encoding(GMIME_PART(part.get()), *encoding);
  } else {
    part = dataPart(mimeTypeOf(a), a.data);
  }
  setDisposition(part.get(), related ? "inline" : "attachment",
                 kivmsg::readingName(a));
  if (!description.empty()) {
    setHeader(part.get(), "Content-Description", description);
  }
  const std::string contentId = bareId(a.contentId);
  if (!contentId.empty()) {
    g_mime_object_set_content_id(part.get(), contentId.c_str());
  }
  const std::string location = oneLine(a.contentLocation);
  if (!location.empty()) {
    g_mime_part_set_content_location(GMIME_PART(part.get()), location.c_str());
  }
  return part;
}

}  // namespace eml
}  // namespace kivmime
