// The methods and properties of KIVClass as a host program names them: the
// declarations it resolves methods by and the string properties in the
// order reports list them.

#ifndef KIVMSG_TESTHOST_SIGNATURES_H_
#define KIVMSG_TESTHOST_SIGNATURES_H_

#include <string>
#include <vector>

namespace kivhost {

extern const char* const kParseMSGFile;
extern const char* const kGetNumberOfAttachments;
extern const char* const kGetAttachmentName;
extern const char* const kGetAttachmentData;
extern const char* const kGetAttachmentMIMETag;
extern const char* const kCurrentArchitecture;

extern const std::vector<std::string> kStringProperties;

}  // namespace kivhost

#endif  // KIVMSG_TESTHOST_SIGNATURES_H_
