// `kivmsg json`: one message as a JSON object in the layout of
// cli/SCHEMA.md, embedded messages nested in their attachments.

#ifndef KIVMSG_READER_MESSAGE_JSON_H_
#define KIVMSG_READER_MESSAGE_JSON_H_

#include <string>

#include "kivmsg/message.h"
#include "reader/json_writer.h"

namespace kivreader {

// The version of the layout; raised whenever a key changes meaning or goes
// away (new keys may be added without raising it).
constexpr int kJsonSchemaVersion = 2;

struct JsonOptions {
  // Each attachment's bytes, base64. Without it no attachment byte is read.
  bool withData = false;
};

// The keys that begin every file's object, written into `w` just after
// its beginObject(): "schema", "file" (the name as given, any bytes of it
// that are not UTF-8 as JsonWriter::fileName keeps them), "ok".
void fileKeys(JsonWriter& w, int schema, const std::string& file, bool ok);

// One file's line, without its line end: "schema", "file", "ok", then the
// message's keys from "messageClass" on, then "warnings" (those of the
// message and of everything in it, each with where it was met). Written
// straight as text, since a message may hold thousands of recipients.
std::string fileJsonLine(const std::string& file,
                         const kivmsg::Message& message,
                         const JsonOptions& options);

// The line, without its line end, of a file that could not be read:
// `code` is a result name ("CannotOpen", ...) or "OutOfMemory", `message`
// says it in words.
std::string failureJsonLine(const std::string& file, const std::string& code,
                            const std::string& message,
                            int schema = kJsonSchemaVersion);

}  // namespace kivreader

#endif  // KIVMSG_READER_MESSAGE_JSON_H_
