// Writing a message as an .eml file: the texts every part of the writer
// shares, the message put together from its headers and body, and the
// output written through GMime.

#include "mime/eml.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "convert/codec.h"
#include "mime/eml_parts.h"
#include "mime/mimestream.h"

namespace kivmime {
namespace eml {

using kivconvert::repairUtf8;
using kivmsg::Attachment;
using kivmsg::Message;

// Writes a message through GMime to the caller's sink, by one of two paths. A message with a
// signed entity is copied out as a stream; any other is built as a GMime object tree by
// buildMessage() and serialised with CRLF line ends. Embedded messages come back through
// buildMessage() one level deeper. The text helpers repair UTF-8 before they look at single bytes.
std::string oneLine(std::string_view text) {
  std::string line = repairUtf8(text);
  for (char& c : line) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the test
    // below would blank them.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      c = ' ';
    }
  }
  // "\r\n a\tb " becomes "a b"; a text of nothing but blanks and controls becomes empty.
  const std::size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) {
    return std::string();
  }
  line.erase(0, first);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

// Strips one bracket from each end: "<a@b>" gives "a@b", while "<a> <b>" still holds brackets and
// a space and gives an empty id.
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

std::string partText(std::string_view text) {
  const std::string utf8 = repairUtf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (utf8[i] == '\r') {
      out += '\n';
      // A CR LF pair counts as one line end, so "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < utf8.size() && utf8[i + 1] == '\n') {
        ++i;
      }
    } else {
      out += utf8[i];
    }
  }
  return out;
}

void setHeader(GMimeObject* object, const char* name,
               const std::string& value) {
  g_mime_object_set_header(object, name, value.c_str(), "utf-8");
}

std::unique_ptr<GMimeFormatOptions, FreeOptions> crlfOptions() {
  std::unique_ptr<GMimeFormatOptions, FreeOptions> options(
      g_mime_format_options_new());
  g_mime_format_options_set_newline_format(options.get(),
                                           GMIME_NEWLINE_FORMAT_DOS);
  return options;
}

Owned<GMimeMessage> buildMessage(const Message& message, const Within& within) {
  Owned<GMimeMessage> out = messageHeaders(message);
  // An envelope takes the place of the whole body tree, so `within` goes unused here.
  if (const Attachment* envelope = opaqueEnvelope(message)) {
    g_mime_message_set_mime_part(out.get(), envelopePart(*envelope).get());
  } else {
    g_mime_message_set_mime_part(out.get(), bodyTree(message, within).get());
  }
  return out;
}

}  // namespace eml

namespace {

void initialiseGmime() {
  static std::once_flag once;
  // GMime must be initialised before its first use; call_once also makes concurrent first callers
  // wait until that is done.
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace

using eml::FreeOptions;
using eml::Owned;

bool writeEml(const kivmsg::Message& message, const MimeSink& sink,
              const std::string& where, std::vector<kivreader::Warning>& met,
              const EmlOptions& emlOptions) {
  initialiseGmime();
  Owned<GMimeStream> out(sinkStream(sink));
  std::unique_ptr<GMimeFormatOptions, FreeOptions> options = eml::crlfOptions();
  ssize_t written = 0;
  // Building the entity anew could change bytes that its signature covers, so it bypasses the tree
  // and the format options.
  if (const kivmsg::Attachment* entity = eml::signedEntity(message)) {
    Owned<GMimeStream> in = eml::signedMessageStream(message, *entity);
    written = g_mime_stream_write_to_stream(in.get(), out.get());
  } else {
    Owned<GMimeMessage> mime =
        eml::buildMessage(message, {0, where, met, emlOptions});
    written = g_mime_object_write_to_stream(GMIME_OBJECT(mime.get()),
                                            options.get(), out.get());
  }
  // GMime reports a failed write as -1; the flush runs only after a successful write, and its
  // failure counts as well.
  return written >= 0 && g_mime_stream_flush(out.get()) == 0;
}

}  // namespace kivmime
