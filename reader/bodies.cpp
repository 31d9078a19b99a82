#include "reader/bodies.h"

#include <string_view>

#include "convert/htmltext.h"
#include "convert/rtfbody.h"

namespace kivreader {
namespace {

// The RTF body decompressed, once: both bodies may come out of it.
struct DecompressedRtf {
  explicit DecompressedRtf(const kivmsg::Message& message) : m(message) {}
  // Null where the message has no RTF body or a damaged one (body --rtf
  // refuses it).
  const std::string_view* get() {
    if (!done) {
      done = true;
      if (!m.rtfCompressed.empty()) {
        result = m.rtf();
        if (result.status == kivmsg::RtfResult::Ok) {
          text =
              std::string_view(reinterpret_cast<const char*>(result.rtf.data()),
                               result.rtf.size());
          ok = true;
        }
      }
    }
    return ok ? &text : nullptr;
  }

  const kivmsg::Message& m;
  bool done = false;
  bool ok = false;
  kivmsg::RtfResult result;
  std::string_view text;
};

// `html`, where given, is the HTML body already made from the same RTF.
Body textBodyOf(const kivmsg::Message& m, DecompressedRtf& rtf,
                const Body* html = nullptr) {
  Body body;
  if (!m.textBody.empty()) {
    body.text = m.textBody;
    body.source = BodySource::Stored;
    return body;
  }
  if (html != nullptr && html->source == BodySource::RtfHtml) {
    // The RTF was made from HTML, and converting it again would give the
    // same HTML.
    body.text = kivconvert::htmlToText(html->text);
    body.source = body.text.empty() ? BodySource::None : BodySource::RtfHtml;
    return body;
  }
  const std::string_view* decoded = rtf.get();
  if (decoded == nullptr) {
    return body;
  }
  kivconvert::RtfBody out = kivconvert::bodyFromRtf(*decoded);
  if (out.text.empty()) {
    return body;
  }
  switch (out.kind) {
    case kivconvert::RtfBodyKind::FromHtml:
      body.text = kivconvert::htmlToText(out.text);
      body.source = BodySource::RtfHtml;
      break;
    case kivconvert::RtfBodyKind::FromText:
      body.text = std::move(out.text);
      body.source = BodySource::RtfText;
      break;
    case kivconvert::RtfBodyKind::Rendered:
      body.text = std::move(out.text);
      body.source = BodySource::RtfRendered;
      break;
  }
  if (body.text.empty()) {
    body.source = BodySource::None;
  }
  return body;
}

Body htmlBodyOf(const kivmsg::Message& m, DecompressedRtf& rtf) {
  Body body;
  if (!m.htmlBody.empty()) {
    body.text = m.htmlBody;
    body.source = BodySource::Stored;
    return body;
  }
  const std::string_view* decoded = rtf.get();
  // Only a cheap look at the header first: most RTF bodies were not made
  // from HTML, and converting them would be thrown away.
  if (decoded == nullptr ||
      kivconvert::rtfBodyKind(*decoded) != kivconvert::RtfBodyKind::FromHtml) {
    return body;
  }
  kivconvert::RtfBody out = kivconvert::bodyFromRtf(*decoded);
  if (!out.text.empty()) {
    body.text = std::move(out.text);
    body.source = BodySource::RtfHtml;
  }
  return body;
}

}  // namespace

const char* sourceName(BodySource source) {
  switch (source) {
    case BodySource::Stored:
      return "stored";
    case BodySource::RtfHtml:
      return "rtfHtml";
    case BodySource::RtfText:
      return "rtfText";
    case BodySource::RtfRendered:
      return "rtfRendered";
    case BodySource::None:
      break;
  }
  return nullptr;
}

Body textBody(const kivmsg::Message& m) {
  DecompressedRtf rtf(m);
  return textBodyOf(m, rtf);
}

Body htmlBody(const kivmsg::Message& m) {
  DecompressedRtf rtf(m);
  return htmlBodyOf(m, rtf);
}

Bodies bothBodies(const kivmsg::Message& m) {
  DecompressedRtf rtf(m);
  Bodies bodies;
  bodies.html = htmlBodyOf(m, rtf);
  bodies.text = textBodyOf(m, rtf, &bodies.html);
  return bodies;
}

}  // namespace kivreader
