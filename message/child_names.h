// What the children of an object's storage are, by their names: the
// property stream, a property's stream, one value of many, a recipient's or
// an attachment's storage, the named-property map.

#ifndef KIVMSG_MESSAGE_CHILD_NAMES_H_
#define KIVMSG_MESSAGE_CHILD_NAMES_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kivmsg {

// What the name of a child of an object storage says it is.
struct ChildName {
  enum Kind {
    Other,
    PropertiesStream,  // __properties_version1.0
    Property,          // __substg1.0_IIIITTTT
    Value,             // __substg1.0_IIIITTTT-XXXXXXXX: one value of many
    Recipient,         // __recip_version1.0_#XXXXXXXX
    Attachment,        // __attach_version1.0_#XXXXXXXX
    NameId,            // __nameid_version1.0
  };
  Kind kind = Other;
  std::uint16_t id = 0;
  std::uint16_t type = 0;
  // The value's index (Value), or the storage's number (Recipient,
  // Attachment); numbered is false where the digits are not 8 hex digits.
  std::uint32_t number = 0;
  bool numbered = false;
};
ChildName classifyChild(std::string_view name);
// The name of the Recipient or Attachment storage numbered `number`, as
// classifyChild() reads it back: "__recip_version1.0_#0000000A".
std::string objectStorageName(ChildName::Kind kind, std::uint32_t number);

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_CHILD_NAMES_H_
