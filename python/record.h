// The record that `kivmsg json` prints for a file, made by the tool's own
// code, so that the module's dicts and the tool's lines never drift apart.
// Runs without the GIL; never throws for a damaged file.

#ifndef KIVMSG_PYTHON_RECORD_H_
#define KIVMSG_PYTHON_RECORD_H_

#include <cstddef>
#include <string>

#include "kivmsg/message.h"

namespace kivpy {

// One line of JSON: the tool's object for the file at `path`, its "file"
// key `name` (the path as the caller gave it).
std::string recordOfFile(const std::string& path, const std::string& name,
                         bool withData);

// The same for the bytes of a file held in memory, its "file" key `name`.
std::string recordOfBytes(const char* data, std::size_t size,
                          const std::string& name, bool withData);

// The tool's object for a message already loaded, as the record of a file
// named `name`.
std::string recordOfMessage(const std::string& name,
                            const kivmsg::Message& message, bool withData);

// The tool's object for a file it could not read: `code` a result name or
// "OutOfMemory", `message` the reason in words.
std::string failureRecord(const std::string& name, const std::string& code,
                          const std::string& message);

// The version of the record's layout, its "schema" key.
int recordSchema();

}  // namespace kivpy

#endif  // KIVMSG_PYTHON_RECORD_H_
