#include "cli/bodies.h"

#include <string_view>

#include "convert/htmltext.h"
#include "convert/rtfbody.h"

namespace kivcli {
namespace {

// The RTF body de-encapsulated; a damaged compressed body gives nothing,
// as `body --rtf` refuses it.
bool bodyOutOfRtf(const kivmsg::Message& m, kivconvert::RtfBody& out) {
  if (m.rtfCompressed.empty()) {
    return false;
  }
  const kivmsg::RtfResult rtf = m.rtf();
  if (rtf.status != kivmsg::RtfResult::Ok) {
    return false;
  }
  out = kivconvert::bodyFromRtf(std::string_view(
      reinterpret_cast<const char*>(rtf.rtf.data()), rtf.rtf.size()));
  return true;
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
  Body body;
  if (!m.textBody.empty()) {
    body.text = m.textBody;
    body.source = BodySource::Stored;
    return body;
  }
  kivconvert::RtfBody rtf;
  if (!bodyOutOfRtf(m, rtf) || rtf.text.empty()) {
    return body;
  }
  switch (rtf.kind) {
    case kivconvert::RtfBodyKind::FromHtml:
      body.text = kivconvert::htmlToText(rtf.text);
      body.source = BodySource::RtfHtml;
      break;
    case kivconvert::RtfBodyKind::FromText:
      body.text = std::move(rtf.text);
      body.source = BodySource::RtfText;
      break;
    case kivconvert::RtfBodyKind::Rendered:
      body.text = std::move(rtf.text);
      body.source = BodySource::RtfRendered;
      break;
  }
  if (body.text.empty()) {
    body.source = BodySource::None;
  }
  return body;
}

Body htmlBody(const kivmsg::Message& m) {
  Body body;
  if (!m.htmlBody.empty()) {
    body.text = m.htmlBody;
    body.source = BodySource::Stored;
    return body;
  }
  // Only a cheap look at the header first: most RTF bodies were not made
  // from HTML, and converting them would be thrown away.
  kivconvert::RtfBody rtf;
  if (m.rtfCompressed.empty()) {
    return body;
  }
  const kivmsg::RtfResult decoded = m.rtf();
  if (decoded.status != kivmsg::RtfResult::Ok) {
    return body;
  }
  const std::string_view text(reinterpret_cast<const char*>(decoded.rtf.data()),
                              decoded.rtf.size());
  if (kivconvert::rtfBodyKind(text) != kivconvert::RtfBodyKind::FromHtml) {
    return body;
  }
  rtf = kivconvert::bodyFromRtf(text);
  if (!rtf.text.empty()) {
    body.text = std::move(rtf.text);
    body.source = BodySource::RtfHtml;
  }
  return body;
}

}  // namespace kivcli
