#include "reader/bodies.h"

#include <string_view>
#include <utility>

#include "convert/htmltext.h"
#include "convert/rtfbody.h"
#include "message/raise_warning.h"

namespace kivreader {
namespace {

using kivconvert::RtfBodyKind;

// The RTF body as messageBodies() reads it: decompressed on first use,
// converted on first use after that, each at most once for both bodies.
class RtfSource {
 public:
  explicit RtfSource(const kivmsg::Message& message) : m(message) {}

  // Its kind from its header alone: most RTF bodies were not made from
  // HTML, and converting one to learn so would be thrown away. Nothing
  // where the message gives no RTF that can be read.
  std::optional<RtfBodyKind> kind(std::vector<kivmsg::Warning>& warnings) {
    const std::string_view* rtf = decompressed(warnings);
    if (rtf == nullptr) {
      return std::nullopt;
    }
    return kivconvert::rtfBodyKind(*rtf);
  }

  // The body it stands for (rtfbody.h); call only after kind() gave one.
  kivconvert::RtfBody& body() {
    if (!converted) {
      converted = true;
      conversion = kivconvert::bodyFromRtf(text);
    }
    return conversion;
  }

 private:
  const std::string_view* decompressed(std::vector<kivmsg::Warning>& warnings) {
    if (!tried) {
      tried = true;
      std::optional<DecompressedRtf> d = decompressedRtf(m);
      if (d) {
        bytes = std::move(d->rtf);
        warnings.insert(warnings.end(), d->warnings.begin(), d->warnings.end());
      }
      text = std::string_view(reinterpret_cast<const char*>(bytes.data()),
                              bytes.size());
    }
    return text.empty() ? nullptr : &text;
  }

  const kivmsg::Message& m;
  bool tried = false;
  std::vector<unsigned char> bytes;
  std::string_view text;  // into `bytes`
  bool converted = false;
  kivconvert::RtfBody conversion;
};

// A derived body counts only where it holds something.
void take(Body& body, std::string text, BodySource source) {
  if (!text.empty()) {
    body.text = std::move(text);
    body.source = source;
  }
}

}  // namespace

const char* sourceName(BodySource source) {
  switch (source) {
    case BodySource::Stored:
      return "stored";
    case BodySource::RtfText:
      return "rtfText";
    case BodySource::RtfHtml:
      return "rtfHtml";
    case BodySource::StoredHtml:
      return "storedHtml";
    case BodySource::RtfRendered:
      return "rtfRendered";
    case BodySource::None:
      break;
  }
  return nullptr;
}

std::optional<DecompressedRtf> decompressedRtf(const kivmsg::Message& m) {
  if (m.rtfCompressed.empty()) {
    return std::nullopt;
  }
  kivmsg::RtfResult result = m.rtf();
  DecompressedRtf out;
  out.rtf = std::move(result.rtf);
  if (result.status != kivmsg::RtfResult::Ok) {
    // What decodes before the damage is the writer's RTF: a flipped CRC
    // byte or a stream cut short costs nothing, or only its end.
    kivmsg::raiseWarning(
        out.warnings, kivmsg::WarningKind::RtfDamaged,
        std::string("property 10090102: the RTF body is damaged (") +
            kivmsg::describe(result.status) + ")" +
            (out.rtf.empty() ? ": nothing of it can be read"
                             : ": what it decodes to is read"));
  }
  return out;
}

Bodies messageBodies(const kivmsg::Message& m, Shown shown) {
  Bodies bodies;
  RtfSource rtf(m);
  const bool textStored = !m.textBody.empty();
  const bool htmlStored = !m.htmlBody.empty();
  std::optional<RtfBodyKind> kind;
  if (!textStored || !htmlStored) {
    kind = rtf.kind(bodies.warnings);
  }

  // The text alone needs the HTML only where it is made from it.
  const bool html = shown == Shown::Both || !textStored;
  if (html && htmlStored) {
    bodies.html = {m.htmlBody, BodySource::Stored};
  } else if (html && kind == RtfBodyKind::FromHtml) {
    take(bodies.html, std::move(rtf.body().text), BodySource::RtfHtml);
  }

  if (textStored) {
    bodies.text = {m.textBody, BodySource::Stored};
    return bodies;
  }
  if (bodies.html.source != BodySource::None) {
    take(bodies.text, kivconvert::htmlToText(bodies.html.text),
         bodies.html.source == BodySource::Stored ? BodySource::StoredHtml
                                                  : BodySource::RtfHtml);
  }
  if (bodies.text.source == BodySource::None && kind &&
      *kind != RtfBodyKind::FromHtml) {
    take(bodies.text, std::move(rtf.body().text),
         *kind == RtfBodyKind::FromText ? BodySource::RtfText
                                        : BodySource::RtfRendered);
  }
  return bodies;
}

}  // namespace kivreader
