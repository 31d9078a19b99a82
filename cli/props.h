// `kivmsg props`: every property the file stores for the message, its
// recipients and its attachments, embedded messages nested, as text for
// reading or as one JSON object per file (cli/SCHEMA.md).

#ifndef KIVMSG_CLI_PROPS_H_
#define KIVMSG_CLI_PROPS_H_

#include <string>

#include <nlohmann/json.hpp>

#include "kivmsg/message.h"

namespace kivcli {

// The layout version of `props --json`.
constexpr int kPropsSchemaVersion = 1;

// One property as {"id", "type", "name", "set", "lid"/"string", "value"}.
// `names` gives named properties (ids from 0x8000) their set; may be null.
nlohmann::ordered_json propertyJson(const kivmsg::Property& property,
                                    const kivmsg::NameMap* names);

// {"properties": [...], "recipients": [...], "attachments": [...]}, nested.
// An attachment's data (3701 as Binary) is read only `withData`; else its
// value is null.
nlohmann::ordered_json propertiesJson(const kivmsg::Message& message,
                                      bool withData);

// One line of JSON text (props --json, ls --json). Invalid UTF-8 is
// replaced, never passed on.
std::string jsonLine(const nlohmann::json& value);
std::string jsonLine(const nlohmann::ordered_json& value);

// The value of one property for reading: long texts and binaries (as hex)
// cut short, with their full length.
std::string propertyValueText(const kivmsg::Property& property);

// The whole listing for reading, indented by nesting; an attachment's data
// is read (its first bytes shown) only `withData`.
std::string propertiesText(const kivmsg::Message& message, bool withData);

}  // namespace kivcli

#endif  // KIVMSG_CLI_PROPS_H_
