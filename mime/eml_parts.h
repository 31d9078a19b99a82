// The pieces the .eml writer (eml.h) builds a message from, shared by its
// files: GMime's objects owned, where in the file the message being written
// lies, texts made safe for a header or a part, and each concept's entry
// point. Private to mime/.

#ifndef KIVMSG_MIME_EML_PARTS_H_
#define KIVMSG_MIME_EML_PARTS_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gmime/gmime.h>

#include "kivmsg/message.h"
#include "mime/mimesink.h"
#include "reader/warnings.h"

namespace kivmime {
namespace eml {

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

// Where the message being written lies: how deep below the file's message,
// its storage's path, what writing it and those above it met, and what the
// caller chose for all of them.
struct Within {
  std::size_t depth;
  std::string where;
  std::vector<kivreader::Warning>& met;
  const EmlOptions& options;
};

// ------------------------------------------------------------------ texts

// A header text from the model on one line: line ends and other controls
// would otherwise end the header or start a new one.
std::string oneLine(std::string_view text);
// A message id or content id without its angle brackets; empty when it
// holds a space or a control, which no id may.
std::string bareId(std::string_view text);
// Texts for a part: UTF-8 with LF line ends, which GMime writes as CRLF.
std::string partText(std::string_view text);
void setHeader(GMimeObject* object, const char* name, const std::string& value);
// Options that write line ends as CRLF.
std::unique_ptr<GMimeFormatOptions, FreeOptions> crlfOptions();

// The whole message: headers, then its body tree or its S/MIME envelope.
Owned<GMimeMessage> buildMessage(const kivmsg::Message& message,
                                 const Within& within);

// ---------------------------------------------------------------- headers

// The message's headers: those received, completed from the model, else
// those the model makes.
Owned<GMimeMessage> messageHeaders(const kivmsg::Message& message);

// -------------------------------------------------------------- addresses

// A party as a mailbox, its SMTP address (reader_view.h) in angle
// brackets; a party with none, as a group of no members under its name
// ("Ann Lee:;", RFC 6854 allows it in From and Sender too), which every
// reader accepts, where an empty "<>" is no address at all. False for a
// party of which the file says nothing.
bool addAddress(InternetAddressList* list, const kivmsg::Address& a);
bool isAddressField(std::string_view name);
// Whether an address field names someone without an address (writers of
// copied headers put `To: "Ann Lee"` for a recipient they know by name
// alone): no reader can take that as a mailbox.
bool namesSomeoneWithoutAddress(GMimeHeader* header);
// GMime writes an encoded word right before a group's colon
// ("=?utf-8?b?...?=:;"), where RFC 2047 wants white space between them:
// one is put there in the address fields, outside quoted strings.
void spaceEncodedWordsFromColons(GMimeMessage* out);

// ----------------------------------------------------------------- bodies

// Text and HTML as alternatives, the HTML with what it shows, the rest
// beside them.
Owned<GMimeObject> bodyTree(const kivmsg::Message& message,
                            const Within& within);

// ------------------------------------------------------------ attachments

// The part for one attachment (null for one left out): `related` ones sit
// beside the HTML that shows them.
Owned<GMimeObject> attachmentPart(const kivmsg::Attachment& a, bool related,
                                  const Within& within);
// A part of `type` whose content is `data`, base64.
Owned<GMimeObject> dataPart(const std::string& type,
                            const kivmsg::AttachmentData& data);
// The part's disposition and file name, the name in Content-Type too for
// readers that look there. The last that is done to a part's type and
// disposition: their headers are then written in a form every reader
// decodes (mimeparams.h).
void setDisposition(GMimeObject* part, const char* disposition,
                    const std::string& fileName);

// ------------------------------------------------------ signed, encrypted

// The attachment that holds a signed message's whole signed entity.
const kivmsg::Attachment* signedEntity(const kivmsg::Message& message);
// The envelope of an opaque-signed or encrypted message.
const kivmsg::Attachment* opaqueEnvelope(const kivmsg::Message& message);
Owned<GMimeObject> envelopePart(const kivmsg::Attachment& a);
// The message's headers and then the signed entity's bytes as stored, so
// that the signature still holds: a stream, for a part or for the output.
Owned<GMimeStream> signedMessageStream(const kivmsg::Message& message,
                                       const kivmsg::Attachment& entity);

}  // namespace eml
}  // namespace kivmime

#endif  // KIVMSG_MIME_EML_PARTS_H_
