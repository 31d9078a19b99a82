// The record of one message file: the object `kivmsg json` prints and the
// Python module's to_dict() gives, in the layout of cli/SCHEMA.md, embedded
// messages nested in their attachments. One code writes it for either
// writer: JSON text (json_writer.h) or the tokens the Python module builds
// its dicts from (record_tape.h).

#ifndef KIVMSG_READER_MESSAGE_JSON_H_
#define KIVMSG_READER_MESSAGE_JSON_H_

#include <string>
#include <vector>

#include "kivmsg/message.h"
#include "reader/json_writer.h"
#include "reader/warnings.h"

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
template <typename Writer>
void fileKeys(Writer& w, int schema, const std::string& file, bool ok);

// One file's object: "schema", "file", "ok", then the message's keys from
// "messageClass" on, then "warnings": those of the message and of
// everything in it, with the damage met deriving its bodies, each with
// where it was met. What deriving the bodies met is also put in `met`
// (for the tool's standard error).
template <typename Writer>
void fileRecord(Writer& w, const std::string& file,
                const kivmsg::Message& message, const JsonOptions& options,
                std::vector<Warning>& met);

// A message's object alone, as it stands under its attachment's "message"
// in the record of its file, and its "warnings" after its keys: those of
// it and of everything in it, each with where it was met in the file,
// `where` being the message's own storage (embeddedPath()).
template <typename Writer>
void messageRecord(Writer& w, const kivmsg::Message& message,
                   const std::string& where, const JsonOptions& options,
                   std::vector<Warning>& met);

// The object of a file that could not be read: `code` is a result name
// ("CannotOpen", ...) or "OutOfMemory", `message` says it in words.
template <typename Writer>
void failureRecord(Writer& w, const std::string& file, const std::string& code,
                   const std::string& message, int schema = kJsonSchemaVersion);

// fileRecord() as one line of JSON text, without its line end. Written
// straight as text, since a message may hold thousands of recipients.
std::string fileJsonLine(const std::string& file,
                         const kivmsg::Message& message,
                         const JsonOptions& options, std::vector<Warning>& met);

// failureRecord() as one line of JSON text, without its line end.
std::string failureJsonLine(const std::string& file, const std::string& code,
                            const std::string& message,
                            int schema = kJsonSchemaVersion);

}  // namespace kivreader

#endif  // KIVMSG_READER_MESSAGE_JSON_H_
