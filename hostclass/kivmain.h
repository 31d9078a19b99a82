// KIVClass, the class the module offers to host programs: its definition
// records, the instance data the host keeps for each instance, and the
// callbacks and methods the host calls. None of them lets an exception out:
// the host is other code, possibly with a runtime of its own.

#ifndef KIVMSG_HOSTCLASS_KIVMAIN_H_
#define KIVMSG_HOSTCLASS_KIVMAIN_H_

#include <cstdint>

#include "extraction/kivdata.h"
#include "hostclass/plugin_interface.h"

// The instance data, inside host-owned instance memory that the host hands
// over cleared. Each string field is null or holds one reference that the
// instance owns. The properties name their fields by byte offset, so the
// order here is part of the class's description.
struct KIVClassData {
  REALstring mTextBody;
  REALstring mHTMLBody;
  REALstring mRTFBody;
  REALstring mSubject;
  REALstring mSMTPHeaders;
  REALstring mFrom;
  REALstring mTo;
  REALstring mCC;
  REALstring mUUID;
  std::int32_t mAttachmentCount;
  REALstring mStatus;
  // Made by the initializer, destroyed by the finalizer; null only when it
  // could not be made.
  KIVData* mMessageData;
};

extern REALclassDefinition KIVClassDefinition;
extern const REALproperty KIVClassProperties[10];
extern const REALmethodDefinition pluginMethodArray[6];
extern const REALconstant KIVClassConstants[1];

void KIVClassInitializer(REALobject instance);
void KIVClassFinalizer(REALobject instance);

std::int32_t CurrentArchitecture(REALobject instance);
// 1 when the file was opened, walked and published; 0 with the reason in
// mStatus otherwise.
std::int32_t ParseMSGFile(REALobject instance, REALstring fileName);
std::int32_t GetNumberOfAttachments(REALobject instance);
// Positions count from 0 in list order; one outside the list gives nil.
REALstring GetAttachmentName(REALobject instance, std::uint32_t number);
REALmemoryBlock GetAttachmentData(REALobject instance, std::uint32_t number);
REALstring GetAttachmentMIMETag(REALobject instance, std::uint32_t number);

// Shows `text` through the host's "MsgBox( s as String )" where the host
// has one. Kept for debugging builds; nothing calls it.
void MsgBox(REALstring text);

#endif  // KIVMSG_HOSTCLASS_KIVMAIN_H_
