// The record of a file, the object `kivmsg json` prints, made by the same
// code (reader/message_json.h) as tokens (reader/record_tape.h) without the
// GIL, and those tokens made into the dicts and lists that json.loads()
// would give for the tool's line, with it: no JSON text in between. Making
// the tokens never throws for a damaged file.

#ifndef KIVMSG_PYTHON_RECORD_H_
#define KIVMSG_PYTHON_RECORD_H_

#include <cstddef>
#include <string>

#include <pybind11/pybind11.h>

#include "kivmsg/message.h"
#include "reader/record_tape.h"

namespace kivpy {

namespace py = pybind11;

// The record of the file at `path`, its "file" key `name` (the path as the
// caller gave it).
kivreader::RecordTape recordOfFile(const std::string& path,
                                   const std::string& name, bool withData);

// The same for the bytes of a file held in memory, its "file" key `name`.
kivreader::RecordTape recordOfBytes(const char* data, std::size_t size,
                                    const std::string& name, bool withData);

// The record of a message already loaded, as that of a file named `name`.
kivreader::RecordTape recordOfMessage(const std::string& name,
                                      const kivmsg::Message& message,
                                      bool withData);

// An embedded message's part of its file's record, with its warnings
// (message_json.h's messageRecord); `where` is its storage in the file.
kivreader::RecordTape recordOfEmbedded(const kivmsg::Message& message,
                                       const std::string& where, bool withData);

// The record of a file that could not be read: `code` a result name or
// "OutOfMemory", `message` the reason in words.
kivreader::RecordTape failureRecord(const std::string& name,
                                    const std::string& code,
                                    const std::string& message);

// The version of the record's layout, its "schema" key.
int recordSchema();

// The tokens as Python values. With the GIL.
py::object recordObject(const kivreader::RecordTape& tape);

}  // namespace kivpy

#endif  // KIVMSG_PYTHON_RECORD_H_
