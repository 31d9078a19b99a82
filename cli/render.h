// A decoded message as the commands print it: readable text for `show`,
// one JSON object for `json` (the schema is described in cli/SCHEMA.md).

#ifndef KIVMSG_CLI_RENDER_H_
#define KIVMSG_CLI_RENDER_H_

#include <string>

#include <nlohmann/json.hpp>

#include "cli/message.h"
#include "cli/terminal.h"

namespace kivcli {

// The version of the JSON object's layout; raised whenever a key changes
// meaning or goes away (new keys may be added without raising it).
constexpr int kJsonSchemaVersion = 1;

struct JsonOptions {
  bool withData = false;  // attachment bytes, base64
};

nlohmann::ordered_json messageJson(const Message& message,
                                   const JsonOptions& options);

// The object of a file that could not be read: `code` is a result name
// ("CannotOpen", ...) or "OutOfMemory", `message` says it in words.
nlohmann::ordered_json failureJson(const std::string& file,
                                   const std::string& code,
                                   const std::string& message);

// One line of JSON text. Invalid UTF-8 (a file name from the command line,
// say) is replaced, never passed on.
std::string jsonLine(const nlohmann::json& value);
std::string jsonLine(const nlohmann::ordered_json& value);

// Headers, body and the table of attachments, for a person to read.
std::string showText(const Message& message, const Style& style);

// The body that `show` prints: the plain text, else the HTML body made
// readable; empty when the message has neither.
std::string readableBody(const Message& message);

}  // namespace kivcli

#endif  // KIVMSG_CLI_RENDER_H_
