// Which bodies a message gives a reader, decided here once for every output
// (show, body, json, html, eml, the Python module): its plain-text and HTML
// bodies, each the one it stores, else one derived from its RTF body or
// from its HTML, with where it came from and the damage met deriving it.
//
// HTML: the stored HTML body (1013); else the HTML its RTF body was made
// from; else, where its RTF body is of its own (made from neither HTML nor
// plain text: written in rich text), that RTF converted to HTML. RTF made
// from plain text gives no HTML: converted, it would show the same text.
// Text: the stored text body (1000); else the HTML body above as text,
// where it is stored or made from the RTF (not converted: the RTF rendered
// as text is the same words without the conversion's placeholders); else
// the plain text its RTF body was made from, or its RTF body, made from
// neither, rendered as text. This is the body a reader is shown where one
// body is shown as text (show, body without an option).
//
// The RTF body is read only where a body is not stored. Where it is
// damaged, what it decodes to is still read (a CRC that does not match
// loses nothing), and the damage is a warning; where nothing of it
// decodes, no body comes from it, and that is a warning too. Pictures that
// the conversion to HTML leaves out are a warning (RtfPictureLeftOut); what
// else the conversions tolerate is not, as a page shows all that they read.

#ifndef KIVMSG_READER_BODIES_H_
#define KIVMSG_READER_BODIES_H_

#include <optional>
#include <string>
#include <vector>

#include "kivmsg/message.h"

namespace kivreader {

enum class BodySource {
  None,          // the message gives no such body
  Stored,        // its own property: 1000 for text, 1013 for HTML
  StoredHtml,    // text: its stored HTML body as text
  RtfHtml,       // the HTML its RTF body was made from (text: that HTML as
                 // text)
  RtfText,       // text: the plain text its RTF body was made from
  RtfRendered,   // text: its RTF body, made from neither, rendered as text
  RtfConverted,  // HTML: its RTF body, made from neither, converted
};

// The name of a source in the record: "stored", "storedHtml", "rtfHtml",
// "rtfText", "rtfRendered", "rtfConverted"; null for None.
const char* sourceName(BodySource source);

struct Body {
  std::string text;  // UTF-8
  BodySource source = BodySource::None;
};

struct Bodies {
  Body text;
  Body html;
  // The damage met deriving them (RtfDamaged, RtfPictureLeftOut), in words
  // beginning with the property it was met in; they belong to the
  // message's own storage.
  std::vector<kivmsg::Warning> warnings;
};

// What an output shows: both bodies, or the text alone (show, body), for
// which an HTML body made from the RTF body is not made unless the text
// is made from it, and RTF is never converted to HTML. Either way the RTF
// body is read where a body is not stored, so that its damage is said
// alike.
enum class Shown { Both, Text };

Bodies messageBodies(const kivmsg::Message& message, Shown shown = Shown::Both);

// The RTF body decompressed, as `body --rtf` writes it.
struct DecompressedRtf {
  // What it decodes to: all of it where it is sound.
  std::vector<unsigned char> rtf;
  // Empty where it is sound; else the damage, as messageBodies() says it.
  std::vector<kivmsg::Warning> warnings;
};

// Nothing where the message stores no RTF body.
std::optional<DecompressedRtf> decompressedRtf(const kivmsg::Message& message);

// Onto `warnings`, the one warning (RtfPictureLeftOut) for the pictures an
// HTML converted from RTF leaves out, `formats` one for each
// (RtfHtml::picturesLeftOut): how many, and of which formats, each named
// once and a few at most. Nothing where there are none.
void raisePicturesLeftOut(std::vector<kivmsg::Warning>& warnings,
                          const std::vector<std::string>& formats);

}  // namespace kivreader

#endif  // KIVMSG_READER_BODIES_H_
