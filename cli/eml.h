// `kivmsg eml`: messages as Internet messages (.eml files), made from the
// message model by the MIME writer (mime/eml.h): one to standard
// output, or one NAME.eml per input into a folder, with the rules of the
// attachment writer (extract.h). Attachment data is read as it is written:
// memory stays the same whatever its size.
//
// The conversion is a module that the first write loads (mime/
// eml_module.h), found from the running program's own path: the tool's
// other commands never map GMime.

#ifndef KIVMSG_CLI_EML_H_
#define KIVMSG_CLI_EML_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cli/extract.h"
#include "cli/output.h"
#include "kivmsg/message.h"
#include "mime/mimesink.h"
#include "reader/warnings.h"

namespace kivcli {

// Loads the MIME module unless it is loaded already; false, with why in
// `error` (the module's path and the loader's words), when it cannot be.
// Safe to call from several threads; a failure is final for the process.
[[nodiscard]] bool loadEmlModule(std::string& error);

// Writes `message` as MIME, as `options` choose, to `out`; false once `out`
// failed, or when the module is not loaded (load it first, to report why).
// What deriving its bodies met goes onto `met` (mime/eml.h).
bool writeEmlTo(const kivmsg::Message& message, Output& out,
                std::vector<kivreader::Warning>& met,
                const kivmime::EmlOptions& options);

// Writes `message`, whose storage in its file is `where`, into the
// writer's folder as `safeName` (numbered when taken), never leaving a
// part-written file behind; `met` and `options` as above. When the module
// cannot be loaded nothing is written, and `path` is `safeName` alone.
AttachmentWriter::Written writeEmlFile(AttachmentWriter& writer,
                                       const std::string& safeName,
                                       const kivmsg::Message& message,
                                       const std::string& where,
                                       std::vector<kivreader::Warning>& met,
                                       const kivmime::EmlOptions& options = {});

// The name the .eml of input `file` gets: its name with .eml in place of
// .msg, made safe (filenames.h); `position` names it when nothing is left.
std::string emlFileName(const std::string& file, std::uint32_t position);

}  // namespace kivcli

#endif  // KIVMSG_CLI_EML_H_
