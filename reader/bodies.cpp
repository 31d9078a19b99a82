#include "reader/bodies.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "convert/htmltext.h"
#include "convert/rtfbody.h"
#include "convert/rtfhtml.h"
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

  // It converted to HTML (rtfhtml.h); call only after kind() gave one.
  kivconvert::RtfHtml html() const { return kivconvert::htmlFromRtf(text); }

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

// Formats named in the words of one warning; a hostile body may hold
// pictures of every kind, and the count says how many there were.
constexpr std::size_t kMaxFormatsNamed = 8;

}  // namespace

void raisePicturesLeftOut(std::vector<kivmsg::Warning>& warnings,
                          const std::vector<std::string>& formats) {
  if (formats.empty()) {
    return;
  }
  std::vector<std::string_view> named;
  bool more = false;
  for (const std::string& f : formats) {
    if (std::find(named.begin(), named.end(), f) != named.end()) {
      continue;
    }
    if (named.size() == kMaxFormatsNamed) {
      more = true;
      break;
    }
    named.push_back(f);
  }
  std::string list;
  for (const std::string_view f : named) {
    list += (list.empty() ? "" : ", ") + std::string(f);
  }
  const bool one = formats.size() == 1;
  kivmsg::raiseWarning(warnings, kivmsg::WarningKind::RtfPictureLeftOut,
                       "property 10090102: " + std::to_string(formats.size()) +
                           (one ? " picture" : " pictures") +
                           " of the RTF body in a format a page cannot show (" +
                           list + (more ? ", ..." : "") + ") " +
                           (one ? "is" : "are") +
                           " left out of its HTML, a placeholder in " +
                           (one ? "its place" : "the place of each"));
}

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
    case BodySource::RtfConverted:
      return "rtfConverted";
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
  } else if (shown == Shown::Both && kind == RtfBodyKind::Rendered) {
    kivconvert::RtfHtml converted = rtf.html();
    raisePicturesLeftOut(bodies.warnings, converted.picturesLeftOut);
    take(bodies.html, std::move(converted.html), BodySource::RtfConverted);
  }

  if (textStored) {
    bodies.text = {m.textBody, BodySource::Stored};
    return bodies;
  }
  if (bodies.html.source == BodySource::Stored ||
      bodies.html.source == BodySource::RtfHtml) {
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
