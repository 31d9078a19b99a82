// What a host program sees after one ParseMSGFile call, as one JSON object
// in the form of the recorded expectations for real files: the result, the
// ten properties as digests, the attachment count and each attachment's
// name, MIME tag and bytes as digests, and what the module wrote to
// standard output during the parse.

#ifndef KIVMSG_TESTHOST_REPORT_H_
#define KIVMSG_TESTHOST_REPORT_H_

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hostclass/plugin_interface.h"
#include "testhost/host.h"
#include "testhost/signatures.h"

namespace kivhost {

// {"len": N, "sha256": "<hex>"} of the bytes.
nlohmann::ordered_json digest(const std::string& bytes);
nlohmann::ordered_json digest(const std::vector<unsigned char>& bytes);
// The digest of a host string's bytes; null for a null string.
nlohmann::ordered_json digest(const Host& host, REALstring string);

// Each byte as the character of the same code (U+0000 to U+00FF), in UTF-8.
std::string latin1ToUtf8(const std::string& bytes);

// One line of JSON as the recorded expectations are written: ", " and ": "
// between items, every character beyond ASCII as a \u escape. Bytes that
// are not UTF-8 come out as U+FFFD.
std::string toLine(const nlohmann::ordered_json& value);

// Parses `path` with `instance` and reports what the instance then shows.
// Properties are read from the instance data, as the host reads them;
// every method result is released again. "file" is the path's base name.
// Throws HostError when standard output cannot be captured or the module
// breaks the host's rules (a property naming a dead string, say).
nlohmann::ordered_json reportFile(Host& host, REALobject instance,
                                  const std::string& path);

}  // namespace kivhost

#endif  // KIVMSG_TESTHOST_REPORT_H_
