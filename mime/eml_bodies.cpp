// The body of a message written as MIME: its text and HTML bodies as
// alternatives, the attachments the HTML shows beside it in
// multipart/related, the others in multipart/mixed, and where asked the
// RTF body that a body was converted from.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "message/ascii.h"
#include "mime/eml_parts.h"
#include "mime/limits.h"
#include "reader/bodies.h"

namespace kivmime {
namespace eml {
namespace {

using kivmsg::asciiLowered;
using kivmsg::Attachment;
using kivmsg::Message;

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

// The RTF body as an attachment, where the caller keeps it and a body was
// converted from it; null otherwise. Its damage was said with the bodies.
Owned<GMimeObject> rtfPart(const Message& message,
                           const kivreader::Bodies& bodies,
                           const Within& within) {
  if (!within.options.keepRtf ||
      (bodies.html.source != kivreader::BodySource::RtfConverted &&
       bodies.text.source != kivreader::BodySource::RtfRendered)) {
    return nullptr;
  }
  const std::optional<kivreader::DecompressedRtf> rtf =
      kivreader::decompressedRtf(message);
  if (!rtf || rtf->rtf.empty()) {
    return nullptr;
  }
  Owned<GMimePart> part(g_mime_part_new_with_type("application", "rtf"));
  Owned<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(
      reinterpret_cast<const char*>(rtf->rtf.data()), rtf->rtf.size()));
  Owned<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(
      stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part.get(), wrapper.get());
  // base64, as every attachment: \bin data and 8-bit bytes come back exact.
  g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
  Owned<GMimeObject> object(GMIME_OBJECT(part.release()));
  setDisposition(object.get(), "attachment", "body.rtf");
  return object;
}

}  // namespace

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
  auto beside = [&](const Owned<GMimeObject>& part) {
    if (!mixed) {
      mixed = multipart("mixed");
      if (body) {
        add(mixed.get(), body);
      }
    }
    add(mixed.get(), part);
  };
  for (const Attachment& a : message.attachments) {
    if (!htmlText.empty() && isRelated(a, cids)) {
      continue;
    }
    if (Owned<GMimeObject> part = attachmentPart(a, false, within)) {
      beside(part);
    }
  }
  // Last, so that the message's own attachments keep their places.
  if (Owned<GMimeObject> rtf = rtfPart(message, bodies, within)) {
    beside(rtf);
  }
  if (mixed) {
    return mixed;
  }
  return body ? std::move(body) : textPart("plain", std::string());
}

}  // namespace eml
}  // namespace kivmime
