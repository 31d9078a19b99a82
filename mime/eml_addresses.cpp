// Addresses in the headers of a message written as MIME: a party as a
// mailbox or an empty group, and the address fields that GMime or a
// writer of copied headers left in a form some readers refuse.

#include <string>
#include <string_view>

#include "kivmsg/reader_view.h"
#include "message/header_fields.h"
#include "mime/eml_parts.h"

namespace kivmime {
namespace eml {

bool addAddress(InternetAddressList* list, const kivmsg::Address& a) {
  const std::string name = oneLine(kivmsg::partyName(a));
  const std::string address = oneLine(a.smtpAddress);
  if (name.empty() && address.empty()) {
    return false;
  }
  InternetAddress* entry =
      address.empty()
          ? internet_address_group_new(name.c_str())
          : internet_address_mailbox_new(name.c_str(), address.c_str());
  internet_address_set_charset(entry, "utf-8");
  internet_address_list_add(list, entry);
  g_object_unref(entry);
  return true;
}

bool isAddressField(std::string_view name) {
  return name == "From" || name == "Sender" || name == "To" || name == "Cc";
}

bool namesSomeoneWithoutAddress(GMimeHeader* header) {
  const char* raw = g_mime_header_get_raw_value(header);
  if (raw == nullptr) {
    return false;
  }
  for (const kivmsg::Mailbox& m : kivmsg::parseAddressList(raw)) {
    if (m.address.empty()) {
      return true;
    }
  }
  return false;
}

void spaceEncodedWordsFromColons(GMimeMessage* out) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(out));
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(header);
    if (raw == nullptr || !isAddressField(g_mime_header_get_name(header))) {
      continue;
    }
    std::string value = raw;
    bool quoted = false;
    bool changed = false;
    for (std::size_t at = 0; at < value.size(); ++at) {
      if (quoted && value[at] == '\\') {
        ++at;
      } else if (value[at] == '"') {
        quoted = !quoted;
      } else if (!quoted && value.compare(at, 3, "?=:") == 0) {
        value.insert(at + 2, " ");
        changed = true;
      }
    }
    if (changed) {
      g_mime_header_set_raw_value(header, value.c_str());
    }
  }
}

}  // namespace eml
}  // namespace kivmime
