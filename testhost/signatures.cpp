#include "testhost/signatures.h"

namespace kivhost {

const char* const kParseMSGFile =
    "ParseMSGFile( fileName as String ) as Integer";
const char* const kGetNumberOfAttachments =
    "GetNumberOfAttachments( ) as Integer";
const char* const kGetAttachmentName =
    "GetAttachmentName( number as Integer ) as String";
const char* const kGetAttachmentData =
    "GetAttachmentData( number as Integer ) as MemoryBlock";
const char* const kGetAttachmentMIMETag =
    "GetAttachmentMIMETag( number as Integer ) as String";
const char* const kCurrentArchitecture = "CurrentArchitecture() as Integer";

const std::vector<std::string> kStringProperties = {
    "mTextBody", "mHTMLBody", "mRTFBody", "mSubject", "mSMTPHeaders",
    "mFrom",     "mTo",       "mCC",      "mUUID",    "mStatus"};

}  // namespace kivhost
