// A message as an Internet message (RFC 5322 with a MIME body, an .eml
// file), built and encoded by GMime: texts in UTF-8, line ends CRLF.
//
// Headers: a message that keeps its transport headers keeps them as they
// were received, in their order, except those that describe the old body's
// MIME structure, which are made anew; where its own subject differs from
// the received one (it was edited, or a converter prefixed words of its
// own), its own wins, and Date, From, To, Cc, Subject and Message-ID that
// they lack come from the model. Any other message gets headers made from
// the model.
//
// Body: the text and HTML bodies that every output gives (reader/bodies.h)
// as multipart/alternative (an HTML body converted from RTF too, as mail
// programs send a message written in rich text); attachments that the HTML
// refers to (cid:, or the content location of a hidden one) with the HTML as
// multipart/related; every other attachment in multipart/mixed; embedded
// messages as message/rfc822, converted the same way. A signed message's signed
// entity and an encrypted message's envelope are written as they are stored.
// Attachment data is read in pieces as it is encoded: memory stays the same
// whatever the attachment's size.

#ifndef KIVMSG_MIME_EML_H_
#define KIVMSG_MIME_EML_H_

#include <string>
#include <vector>

#include "kivmsg/message.h"
#include "mime/mimestream.h"
#include "reader/warnings.h"

namespace kivmime {

// Writes `message` to `sink`; false when the sink refused a piece. Damage
// in the message never fails the conversion: what cannot be read is left
// out. `where` is the message's storage in its file ("/" for the file's
// own message); what deriving its bodies and those of the messages in it
// met goes onto `met` (reader/warnings.h). `options` (mimesink.h) hold for
// the messages embedded in it too.
bool writeEml(const kivmsg::Message& message, const MimeSink& sink,
              const std::string& where, std::vector<kivreader::Warning>& met,
              const EmlOptions& options = {});

}  // namespace kivmime

#endif  // KIVMSG_MIME_EML_H_
