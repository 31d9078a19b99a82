// The headers of a message written as MIME: those it received, in their
// order, less the old body's structure and completed from the model; or,
// for a message that kept none, those the model makes.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivmsg/reader_view.h"
#include "message/ascii.h"
#include "mime/eml_parts.h"

namespace kivmime {
namespace eml {
namespace {

using kivmsg::asciiLowered;
using kivmsg::Message;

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

}  // namespace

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

}  // namespace eml
}  // namespace kivmime
