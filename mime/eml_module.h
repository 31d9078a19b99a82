// The MIME conversion (eml.h) as a module of its own, which the tool loads
// when a command first writes MIME: GMime and the libraries under it are
// then mapped by that command alone, not by every start of the tool.
//
// The module is built from this very tree with the tool and installed
// beside it; its one export hands back the table below. The table passes
// C++ objects, so a module of another version is refused.

#ifndef KIVMSG_MIME_EML_MODULE_H_
#define KIVMSG_MIME_EML_MODULE_H_

#include <string>
#include <vector>

#include "kivmsg/message.h"
#include "mime/mimesink.h"
#include "reader/warnings.h"

namespace kivmime {

struct EmlModule {
  const char* version;  // the project's version it was built as
  // eml.h's writeEml().
  bool (*writeEml)(const kivmsg::Message& message, const MimeSink& sink,
                   const std::string& where,
                   std::vector<kivreader::Warning>& met,
                   const EmlOptions& options);
};

}  // namespace kivmime

// The name the tool looks the entry up by.
#define KIVMIME_EML_MODULE_ENTRY "kivmime_eml_module"

extern "C" const kivmime::EmlModule* kivmime_eml_module();

#endif  // KIVMSG_MIME_EML_MODULE_H_
