#include "mime/eml.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "convert/codec.h"
#include "kivmsg/reader_view.h"
#include "message/ascii.h"
#include "message/header_fields.h"
#include "mime/limits.h"
#include "mime/mimeparams.h"
#include "reader/bodies.h"

namespace kivmime {
namespace {

using kivconvert::repairUtf8;
using kivmsg::asciiLowered;
using kivmsg::Attachment;
using kivmsg::AttachMethod;
using kivmsg::equalsIgnoringAsciiCase;
using kivmsg::Message;
using kivmsg::startsWithIgnoringAsciiCase;

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref>;

struct FreeOptions {
  void operator()(GMimeFormatOptions* options) const {
    g_mime_format_options_free(options);
  }
};

void initialiseGmime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

// A header text from the model on one line: line ends and other controls
// would otherwise end the header or start a new one.
std::string oneLine(std::string_view text) {
  std::string line = repairUtf8(text);
  for (char& c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      c = ' ';
    }
  }
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::string();
  }
  line.erase(0, first);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// A message id or content id without its angle brackets; empty when it
// holds a space or a control, which no id may.
std::string bareId(std::string_view text) {
  std::string id = oneLine(text);
  if (!id.empty() && id.front() == '<') {
    id.erase(0, 1);
  }
  if (!id.empty() && id.back() == '>') {
    id.pop_back();
  }
  return id.find_first_of(" <>") == std::string::npos ? id : std::string();
}

// Texts for a part: UTF-8 with LF line ends, which GMime writes as CRLF.
std::string partText(std::string_view text) {
  const std::string utf8 = repairUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r') {
      out += '\n';
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') {
        ++i;
      }
    } else {
      out += utf8[i];
    }
  }
  return out;
}

// ---------------------------------------------------------------- bodies

// Where the message being written lies: how deep below the file's message,
// its storage's path, and what writing it and those above it met.
struct Within {
  std::size_t depth;
  std::string where;
  std::vector<kivreader::Warning>& met;
};

// The bodies every output gives (reader/bodies.h); what deriving them met
// is said for the message's storage.
kivreader::Bodies bodiesOf(const Message& message, const Within& within) {
  kivreader::Bodies bodies = kivreader::messageBodies(message);
  kivreader::addWarnings(within.where, bodies.warnings, within.met);
  return bodies;
}

Owned<GMimeObject> textPart(const char* subtype, const std::string& text) {
  Owned<GMimeTextPart> part(g_mime_text_part_new_with_subtype(subtype));
  g_mime_text_part_set_charset(part.get(), "utf-8");
  const std::string content = partText(text);
  Owned<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(content.data(), content.size()));
  Owned<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(
      stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  GMimePart* p = GMIME_PART(part.get());
  g_mime_part_set_content(p, wrapper.get());
  // GMime leaves controls as they are in 7-bit text; written to a terminal
  // they would drive it. Quoted-printable writes them as =XX.
  const bool controls = std::any_of(content.begin(), content.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n') || u == 0x7F;
  });
  g_mime_part_set_content_encoding(
      p, controls ? GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE
                  : g_mime_part_get_best_content_encoding(
                        p, GMIME_ENCODING_CONSTRAINT_7BIT));
  return Owned<GMimeObject>(GMIME_OBJECT(part.release()));
}

// The content ids that the HTML names in cid: references, in lower case.
std::set<std::string> cidReferences(std::string_view html) {
  std::set<std::string> ids;
  const std::string lower = asciiLowered(std::string(html));
  std::size_t at = 0;
  while (ids.size() < kMaxCidReferences &&
         (at = lower.find("cid:", at)) != std::string::npos) {
    at += 4;
    const std::size_t end = lower.find_first_of("\"'<>() \t\r\n", at);
    const std::string id =
        lower.substr(at, end == std::string::npos ? end : end - at);
    if (!id.empty()) {
      ids.insert(id);
    }
  }
  return ids;
}

// ----------------------------------------------------------- attachments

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

void setHeader(GMimeObject* object, const char* name,
               const std::string& value) {
  g_mime_object_set_header(object, name, value.c_str(), "utf-8");
}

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

// The part's disposition and file name, the name in Content-Type too for
// readers that look there. The last that is done to a part's type and
// disposition: their headers are then written in a form every reader
// decodes (mimeparams.h).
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

Owned<GMimeMessage> buildMessage(const Message& message, const Within& within);
const Attachment* signedEntity(const Message& message);
Owned<GMimeStream> signedMessageStream(const Message& message,
                                       const Attachment& entity);

// The part for one attachment (null for one left out): `related` ones sit
// beside the HTML that shows them.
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
                     within.met});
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

bool isRelated(const Attachment& a, const std::set<std::string>& cids) {
  if (a.message) {
    return false;
  }
  const std::string id = asciiLowered(bareId(a.contentId));
  return (!id.empty() && cids.count(id) != 0) ||
         (a.hidden && !oneLine(a.contentLocation).empty());
}

Owned<GMimeObject> multipart(const char* subtype) {
  return Owned<GMimeObject>(
      GMIME_OBJECT(g_mime_multipart_new_with_subtype(subtype)));
}

void add(GMimeObject* multipart, const Owned<GMimeObject>& part) {
  g_mime_multipart_add(GMIME_MULTIPART(multipart), part.get());
}

// Text and HTML as alternatives, the HTML with what it shows, the rest
// beside them.
Owned<GMimeObject> bodyTree(const Message& message, const Within& within) {
  const kivreader::Bodies bodies = bodiesOf(message, within);
  const std::string& htmlText = bodies.html.text;
  const std::string& plainText = bodies.text.text;
  const std::set<std::string> cids =
      htmlText.empty() ? std::set<std::string>() : cidReferences(htmlText);
  Owned<GMimeObject> html;
  if (!htmlText.empty()) {
    html = textPart("html", htmlText);
    Owned<GMimeObject> related;
    for (const Attachment& a : message.attachments) {
      if (!isRelated(a, cids)) {
        continue;
      }
      if (!related) {
        related = multipart("related");
        g_mime_object_set_content_type_parameter(related.get(), "type",
                                                 "text/html");
        add(related.get(), html);
      }
      add(related.get(), attachmentPart(a, true, within));
    }
    if (related) {
      html = std::move(related);
    }
  }
  Owned<GMimeObject> body;
  if (!plainText.empty() && html) {
    body = multipart("alternative");
    add(body.get(), textPart("plain", plainText));
    add(body.get(), html);
  } else if (html) {
    body = std::move(html);
  } else if (!plainText.empty()) {
    body = textPart("plain", plainText);
  }
  Owned<GMimeObject> mixed;
  for (const Attachment& a : message.attachments) {
    if (!htmlText.empty() && isRelated(a, cids)) {
      continue;
    }
    Owned<GMimeObject> part = attachmentPart(a, false, within);
    if (!part) {
      continue;
    }
    if (!mixed) {
      mixed = multipart("mixed");
      if (body) {
        add(mixed.get(), body);
      }
    }
    add(mixed.get(), part);
  }
  if (mixed) {
    return mixed;
  }
  return body ? std::move(body) : textPart("plain", std::string());
}

// --------------------------------------------------------------- headers

bool isMimeStructureHeader(const char* name) {
  const std::string n = asciiLowered(name);
  return n.rfind("content-", 0) == 0 || n == "mime-version";
}

// The received headers as GMime reads them, raw values and order kept, less
// those of the old body's structure; null when there are none.
Owned<GMimeMessage> receivedHeaders(const Message& message) {
  if (oneLine(message.headers).empty()) {
    return nullptr;
  }
  // Whatever follows a blank line is read as a body, and dropped. A CR of
  // its own, or another control, would be kept in the raw value, and some
  // readers end a line there: a header of the sender's making.
  std::string block;
  block.reserve(message.headers.size() + 4);
  const std::string& raw = message.headers;
  // Lines before the first field are no header: Exchange begins its copy
  // with "Microsoft Mail Internet Headers Version 2.0", and a parser would
  // read everything from there on as a body.
  std::size_t first = 0;
  while (first < raw.size()) {
    const std::size_t end = std::min(raw.find('\n', first), raw.size());
    const std::string_view line(raw.data() + first, end - first);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0 &&
        line.find_first_of(" \t") > colon) {
      break;
    }
    first = end + 1;
  }
  for (std::size_t i = first; i < raw.size(); ++i) {
    const auto c = static_cast<unsigned char>(raw[i]);
    const bool lineEnd =
        c == '\n' || (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n');
    block += (c < 0x20 && c != '\t' && !lineEnd) || c == 0x7F ? ' ' : raw[i];
  }
  block += "\r\n\r\n";
  Owned<GMimeStream> stream(
      g_mime_stream_mem_new_with_buffer(block.data(), block.size()));
  Owned<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  Owned<GMimeMessage> parsed(
      g_mime_parser_construct_message(parser.get(), nullptr));
  if (!parsed) {
    return nullptr;
  }
  GMimeHeaderList* headers =
      g_mime_object_get_header_list(GMIME_OBJECT(parsed.get()));
  for (int i = g_mime_header_list_get_count(headers) - 1; i >= 0; --i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    if (isMimeStructureHeader(g_mime_header_get_name(header))) {
      g_mime_header_list_remove_at(headers, i);
    }
  }
  if (g_mime_header_list_get_count(headers) == 0) {
    return nullptr;
  }
  // The subject the user saw: edited after receipt, or without the words
  // an importer put before it.
  const std::string own = oneLine(message.subject);
  const char* received = g_mime_message_get_subject(parsed.get());
  if (!own.empty() && (received == nullptr || oneLine(received) != own)) {
    g_mime_message_set_subject(parsed.get(), own.c_str(), "utf-8");
  }
  return parsed;
}

// A party as a mailbox, its SMTP address (reader_view.h) in angle
// brackets; a party with none, as a group of no members under its name
// ("Ann Lee:;", RFC 6854 allows it in From and Sender too), which every
// reader accepts, where an empty "<>" is no address at all. False for a
// party of which the file says nothing.
bool addAddress(InternetAddressList* list, const kivmsg::Address& a) {
  const std::string name = oneLine(kivmsg::partyName(a));
  const std::string address = oneLine(a.smtpAddress);
  if (name.empty() && address.empty()) {
    return false;
  }
  InternetAddress* entry =
      address.empty()
          ? internet_address_group_new(name.c_str())
          : internet_address_mailbox_new(name.c_str(), address.c_str());
  internet_address_set_charset(entry, "utf-8");
  internet_address_list_add(list, entry);
  g_object_unref(entry);
  return true;
}

void setDate(GMimeMessage* out, const Message& message) {
  const std::optional<kivmsg::Time> when = kivmsg::messageDate(message);
  if (!when) {
    return;
  }
  // Ticks of 100 ns from 1601 to seconds from 1970, rounded down.
  constexpr std::int64_t kTicksPerSecond = 10000000;
  constexpr std::int64_t kEpochSeconds = 11644473600;
  std::int64_t seconds = when->ticks / kTicksPerSecond;
  if (when->ticks % kTicksPerSecond < 0) {
    --seconds;
  }
  GDateTime* date = g_date_time_new_from_unix_utc(seconds - kEpochSeconds);
  if (date != nullptr) {  // null outside the years 1 to 9999
    g_mime_message_set_date(out, date);
    g_date_time_unref(date);
  }
}

Owned<GMimeMessage> modelHeaders(const Message& message) {
  Owned<GMimeMessage> out(g_mime_message_new(FALSE));
  GMimeObject* object = GMIME_OBJECT(out.get());
  setDate(out.get(), message);
  // The author is From; who sent it for them, where that is someone else,
  // is Sender (RFC 5322 3.6.2).
  const kivmsg::Address& from = kivmsg::fromParty(message);
  const kivmsg::Address* author = kivmsg::onBehalfParty(message);
  addAddress(g_mime_message_get_from(out.get()), author ? *author : from);
  if (author != nullptr) {
    addAddress(g_mime_message_get_sender(out.get()), from);
  }
  // Each list is made apart and handed to the message once: the message
  // writes its whole header anew on every change to one of its lists, so
  // adding recipients there one by one cost the square of their number.
  const GMimeAddressType kTypes[] = {
      GMIME_ADDRESS_TYPE_TO, GMIME_ADDRESS_TYPE_CC, GMIME_ADDRESS_TYPE_BCC};
  Owned<InternetAddressList> lists[] = {
      Owned<InternetAddressList>(internet_address_list_new()),
      Owned<InternetAddressList>(internet_address_list_new()),
      Owned<InternetAddressList>(internet_address_list_new())};
  for (const kivmsg::Recipient& r : message.recipients) {
    std::size_t list = 0;
    if (r.type == kivmsg::RecipientType::Cc) {
      list = 1;
    } else if (r.type == kivmsg::RecipientType::Bcc) {
      // A sent message's blind copies were never shown to anyone.
      if (!message.unsent()) {
        continue;
      }
      list = 2;
    } else if (r.type != kivmsg::RecipientType::To) {
      continue;
    }
    addAddress(lists[list].get(), r.address);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (internet_address_list_length(lists[i].get()) > 0) {
      internet_address_list_append(
          g_mime_message_get_addresses(out.get(), kTypes[i]), lists[i].get());
    }
  }
  const std::string subject = oneLine(message.subject);
  if (!subject.empty()) {
    g_mime_message_set_subject(out.get(), subject.c_str(), "utf-8");
  }
  const std::string id = bareId(message.internetMessageId);
  if (!id.empty()) {
    g_mime_message_set_message_id(out.get(), id.c_str());
  }
  const std::string inReplyTo = oneLine(message.inReplyTo);
  if (!inReplyTo.empty()) {
    setHeader(object, "In-Reply-To", inReplyTo);
  }
  const std::string references = oneLine(message.references);
  if (!references.empty()) {
    setHeader(object, "References", references);
  }
  if (message.importance && *message.importance >= 0 &&
      *message.importance <= 2) {
    static const char* const kImportance[] = {"low", "normal", "high"};
    static const char* const kPriority[] = {"5 (Lowest)", "3 (Normal)",
                                            "1 (Highest)"};
    setHeader(object, "Importance", kImportance[*message.importance]);
    setHeader(object, "X-Priority", kPriority[*message.importance]);
  }
  std::string keywords;
  for (const std::string& category : message.categories) {
    const std::string word = oneLine(category);
    if (!word.empty()) {
      keywords += (keywords.empty() ? "" : ", ") + word;
    }
  }
  if (!keywords.empty()) {
    setHeader(object, "Keywords", keywords);
  }
  return out;
}

bool isAddressField(std::string_view name) {
  return name == "From" || name == "Sender" || name == "To" || name == "Cc";
}

// Whether an address field names someone without an address (writers of
// copied headers put `To: "Ann Lee"` for a recipient they know by name
// alone): no reader can take that as a mailbox.
bool namesSomeoneWithoutAddress(GMimeHeader* header) {
  const char* raw = g_mime_header_get_raw_value(header);
  if (raw == nullptr) {
    return false;
  }
  for (const kivmsg::Mailbox& m : kivmsg::parseAddressList(raw)) {
    if (m.address.empty()) {
      return true;
    }
  }
  return false;
}

// Received headers that some writers cut down to a few lines: the fields
// every reader looks for are taken from the model where they are missing,
// and the address fields also where they name someone without an address.
void completeHeaders(GMimeMessage* received, const Message& message) {
  Owned<GMimeMessage> model = modelHeaders(message);
  GMimeHeaderList* have = g_mime_object_get_header_list(GMIME_OBJECT(received));
  GMimeHeaderList* made =
      g_mime_object_get_header_list(GMIME_OBJECT(model.get()));
  const bool hasFrom = g_mime_header_list_contains(have, "From");
  for (const char* name :
       {"Date", "From", "Sender", "To", "Cc", "Subject", "Message-ID"}) {
    GMimeHeader* header = g_mime_header_list_get_header(made, name);
    GMimeHeader* kept = g_mime_header_list_get_header(have, name);
    const bool sender = std::string_view(name) == "Sender";
    if (kept != nullptr && isAddressField(name) &&
        namesSomeoneWithoutAddress(kept)) {
      if (header != nullptr) {
        g_mime_object_set_header(GMIME_OBJECT(received), name,
                                 g_mime_header_get_value(header), "utf-8");
      } else if (sender) {
        // The message names no one who sent it for the author: From says
        // all there is.
        g_mime_header_list_remove(have, name);
      }
      continue;
    }
    if (header == nullptr || kept != nullptr || (sender && hasFrom)) {
      continue;
    }
    g_mime_object_append_header(GMIME_OBJECT(received), name,
                                g_mime_header_get_value(header), "utf-8");
  }
}

// GMime writes an encoded word right before a group's colon
// ("=?utf-8?b?...?=:;"), where RFC 2047 wants white space between them:
// one is put there in the address fields, outside quoted strings.
void spaceEncodedWordsFromColons(GMimeMessage* out) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(out));
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw == nullptr || !isAddressField(g_mime_header_get_name(header))) {
      continue;
    }
    std::string value = raw;
    bool quoted = false;
    bool changed = false;
    for (std::size_t at = 0; at < value.size(); ++at) {
      if (quoted && value[at] == '\\') {
        ++at;
      } else if (value[at] == '"') {
        quoted = !quoted;
      } else if (!quoted && value.compare(at, 3, "?=:") == 0) {
        value.insert(at + 2, " ");
        changed = true;
      }
    }
    if (changed) {
      g_mime_header_set_raw_value(header, value.c_str());
    }
  }
}

Owned<GMimeMessage> messageHeaders(const Message& message) {
  Owned<GMimeMessage> out = receivedHeaders(message);
  if (out) {
    completeHeaders(out.get(), message);
  } else {
    out = modelHeaders(message);
  }
  spaceEncodedWordsFromColons(out.get());
  return out;
}

// ------------------------------------------------------ signed, encrypted

bool isClass(const Message& message, std::string_view messageClass) {
  return equalsIgnoringAsciiCase(oneLine(message.messageClass), messageClass);
}

// The attachment that holds a signed message's whole signed entity.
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

// The envelope of an opaque-signed or encrypted message.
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

Owned<GMimeObject> envelopePart(const Attachment& a) {
  Owned<GMimeObject> part = dataPart("application/pkcs7-mime", a.data);
  g_mime_object_set_content_type_parameter(part.get(), "smime-type",
                                           smimeType(a.data));
  const std::string name = kivmsg::readingName(a);
  setDisposition(part.get(), "attachment", name.empty() ? "smime.p7m" : name);
  return part;
}

std::unique_ptr<GMimeFormatOptions, FreeOptions> crlfOptions() {
  std::unique_ptr<GMimeFormatOptions, FreeOptions> options(
      g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(),
                                           GMIME_NEWLINE_FORMAT_DOS);
  return options;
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

// The message's headers and then the signed entity's bytes as stored, so
// that the signature still holds: a stream, for a part or for the output.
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

Owned<GMimeMessage> buildMessage(const Message& message, const Within& within) {
  Owned<GMimeMessage> out = messageHeaders(message);
  if (const Attachment* envelope = opaqueEnvelope(message)) {
    g_mime_message_set_mime_part(out.get(), envelopePart(*envelope).get());
  } else {
    g_mime_message_set_mime_part(out.get(), bodyTree(message, within).get());
  }
  return out;
}

}  // namespace

bool writeEml(const kivmsg::Message& message, const MimeSink& sink,
              const std::string& where, std::vector<kivreader::Warning>& met) {
  initialiseGmime();
  Owned<GMimeStream> out(sinkStream(sink));
  std::unique_ptr<GMimeFormatOptions, FreeOptions> options = crlfOptions();
  ssize_t written = 0;
  if (const Attachment* entity = signedEntity(message)) {
    Owned<GMimeStream> in = signedMessageStream(message, *entity);
    written = g_mime_stream_write_to_stream(in.get(), out.get());
  } else {
    Owned<GMimeMessage> mime = buildMessage(message, {0, where, met});
    written = g_mime_object_write_to_stream(GMIME_OBJECT(mime.get()),
                                            options.get(), out.get());
  }
  return written >= 0 && g_mime_stream_flush(out.get()) == 0;
}

}  // namespace kivmime
