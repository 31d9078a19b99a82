#include "hostclass/kivmain.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "extraction/kivfunctions.h"
#include "hostclass/plugin_binding.h"

namespace {

// Flag of properties and of the methods that need no user interface.
const std::uint32_t kConsoleSafeMember = 4;

const std::uint32_t kMaxLength = std::numeric_limits<std::uint32_t>::max();

template <typename Function>
REALproc asProc(Function function) {
  return reinterpret_cast<REALproc>(function);
}

// A getter of all bits set tells the host to read the property from the
// instance data itself.
const REALproc kFieldGetter = reinterpret_cast<REALproc>(~std::uintptr_t(0));

REALproperty stringProperty(const char* name, std::size_t fieldOffset) {
  return REALproperty{"",
                      name,
                      "String",
                      kConsoleSafeMember,
                      kFieldGetter,
                      nullptr,
                      static_cast<std::uint32_t>(fieldOffset),
                      nullptr,
                      0};
}

REALmethodDefinition method(REALproc function, const char* declaration,
                            std::uint32_t flags) {
  return REALmethodDefinition{function, nullptr, declaration, flags, 0, 0};
}

KIVClassData* classData(REALobject instance) {
  return static_cast<KIVClassData*>(
      REALGetClassData(instance, &KIVClassDefinition));
}

// Replaces the string that `field` holds. Everything that can fail is done
// before the old string is released, so that a failure never leaves the
// field naming a string it no longer holds.
void publish(REALstring& field, const char* bytes, std::size_t length) {
  if (length > kMaxLength) {
    throw std::length_error("text too long for a host string");
  }
  REALUnlockString(field);
  field = REALBuildString(bytes, static_cast<std::uint32_t>(length));
}

void publish(REALstring& field, const std::string& text) {
  publish(field, text.data(), text.size());
}

// The bodies go out with two zero bytes after them, counted in the length.
void publishWithTwoZeros(REALstring& field,
                         const std::vector<unsigned char>& bytes) {
  if (bytes.size() > kMaxLength - 2) {
    throw std::length_error("body too long for a host string");
  }
  std::vector<char> padded(bytes.size() + 2, 0);
  if (!bytes.empty()) {
    std::memcpy(padded.data(), bytes.data(), bytes.size());
  }
  publish(field, padded.data(), padded.size());
}

// The nine properties a parse publishes.
REALstring KIVClassData::*const kContentFields[9] = {
    &KIVClassData::mTextBody,   &KIVClassData::mHTMLBody,
    &KIVClassData::mRTFBody,    &KIVClassData::mFrom,
    &KIVClassData::mTo,         &KIVClassData::mCC,
    &KIVClassData::mUUID,       &KIVClassData::mSubject,
    &KIVClassData::mSMTPHeaders};

// Forgets the message the instance shows: no record, no attachments, the
// nine content properties nil. Cannot fail.
void dropMessage(KIVClassData* me) {
  for (REALstring KIVClassData::*field : kContentFields) {
    REALUnlockString(me->*field);
    me->*field = nullptr;
  }
  me->mAttachmentCount = 0;
  delete me->mMessageData;
  me->mMessageData = nullptr;
}

// Runs where a parse is already failing, so it must not fail itself: when
// even the message cannot be built, the old status stays.
void setStatus(KIVClassData* me, const char* text, const std::string& name) {
  try {
    publish(me->mStatus, text + name);
  } catch (...) {
  }
}

const KIVAttachmentData* attachmentAt(REALobject instance,
                                      std::uint32_t number) {
  const KIVClassData* me = classData(instance);
  if (me == nullptr || me->mMessageData == nullptr) {
    return nullptr;
  }
  const std::vector<KIVAttachmentData>& list = me->mMessageData->attachments;
  return number < list.size() ? &list[number] : nullptr;
}

// Names and MIME tags go out with one zero byte after them, counted in the
// length: the one std::string keeps after its last byte.
REALstring withOneZero(const std::string& text) {
  if (text.size() >= kMaxLength) {
    return nullptr;
  }
  return REALBuildString(text.c_str(),
                         static_cast<std::uint32_t>(text.size() + 1));
}

}  // namespace

const REALproperty KIVClassProperties[10] = {
    stringProperty("mTextBody", offsetof(KIVClassData, mTextBody)),
    stringProperty("mHTMLBody", offsetof(KIVClassData, mHTMLBody)),
    stringProperty("mRTFBody", offsetof(KIVClassData, mRTFBody)),
    stringProperty("mSubject", offsetof(KIVClassData, mSubject)),
    stringProperty("mSMTPHeaders", offsetof(KIVClassData, mSMTPHeaders)),
    stringProperty("mFrom", offsetof(KIVClassData, mFrom)),
    stringProperty("mTo", offsetof(KIVClassData, mTo)),
    stringProperty("mCC", offsetof(KIVClassData, mCC)),
    stringProperty("mUUID", offsetof(KIVClassData, mUUID)),
    stringProperty("mStatus", offsetof(KIVClassData, mStatus)),
};

const REALmethodDefinition pluginMethodArray[6] = {
    method(asProc(&CurrentArchitecture), "CurrentArchitecture() as Integer", 0),
    method(asProc(&ParseMSGFile),
           "ParseMSGFile( fileName as String ) as Integer", kConsoleSafeMember),
    method(asProc(&GetNumberOfAttachments),
           "GetNumberOfAttachments( ) as Integer", kConsoleSafeMember),
    method(asProc(&GetAttachmentName),
           "GetAttachmentName( number as Integer ) as String",
           kConsoleSafeMember),
    method(asProc(&GetAttachmentData),
           "GetAttachmentData( number as Integer ) as MemoryBlock",
           kConsoleSafeMember),
    method(asProc(&GetAttachmentMIMETag),
           "GetAttachmentMIMETag( number as Integer ) as String",
           kConsoleSafeMember),
};

const REALconstant KIVClassConstants[1] = {
    {"kVersion as Double = 1.00", nullptr, 0},
};

REALclassDefinition KIVClassDefinition = {
    kPluginVersion,
    "KIVClass",
    nullptr,
    static_cast<std::uint32_t>(sizeof(KIVClassData)),
    0,
    asProc(&KIVClassInitializer),
    asProc(&KIVClassFinalizer),
    KIVClassProperties,
    10,
    pluginMethodArray,
    6,
    KIVClassConstants,
    1,
    0,  // PluginEntry adds the console-safe flag
    0,
    0,
};

void PluginEntry() {
  for (const REALmethodDefinition& m : pluginMethodArray) {
    REALRegisterMethod(&m);
  }
  SetClassConsoleSafe(&KIVClassDefinition);
  REALRegisterClass(&KIVClassDefinition);
}

void KIVClassInitializer(REALobject instance) {
  KIVClassData* me = classData(instance);
  if (me == nullptr) {
    return;
  }
  // The host cannot be told that the record could not be made; the methods
  // treat a missing record as empty, and a parse tries to make it again.
  me->mMessageData = new (std::nothrow) KIVData();
  me->mAttachmentCount = 0;
}

void KIVClassFinalizer(REALobject instance) {
  KIVClassData* me = classData(instance);
  if (me == nullptr) {
    return;
  }
  REALUnlockString(me->mTextBody);
  REALUnlockString(me->mHTMLBody);
  REALUnlockString(me->mRTFBody);
  REALUnlockString(me->mSubject);
  REALUnlockString(me->mSMTPHeaders);
  REALUnlockString(me->mFrom);
  REALUnlockString(me->mTo);
  REALUnlockString(me->mCC);
  REALUnlockString(me->mUUID);
  REALUnlockString(me->mStatus);
  delete me->mMessageData;
}

std::int32_t CurrentArchitecture(REALobject) {
  return 1;
}

std::int32_t ParseMSGFile(REALobject instance, REALstring fileName) {
  KIVClassData* me = classData(instance);
  if (me == nullptr) {
    return 0;
  }
  std::string name;
  try {
    // A nil name is an empty one.
    if (const char* bytes = REALGetStringContents(fileName, nullptr)) {
      name = bytes;
    }
  } catch (...) {
    setStatus(me, "Exception on file, building filename", std::string());
    return 0;
  }
  bool dropped = false;
  try {
    SSFUNCTIONS::Storage storage(name);
    storage.open();
    if (storage.result() != SSFUNCTIONS::Storage::Success) {
      setStatus(me, "Error on file ", name);
      return 0;
    }
    // Each parse starts from an empty record, so that the properties and
    // the attachments show this file alone, not what earlier files left.
    // The old message goes first, so that memory holds one message at a
    // time; until the new one is published whole the instance shows none,
    // so that a failure partway leaves no half of either.
    dropMessage(me);
    dropped = true;
    auto record = std::make_unique<KIVData>();
    KIVData& data = *record;

    visit(0, &storage, "/", data);
    translateaddresses(data);

    publish(me->mTextBody, data.textBody);
    publishWithTwoZeros(me->mHTMLBody, data.htmlBody);
    publishWithTwoZeros(me->mRTFBody, data.rtfBody);
    publish(me->mFrom, data.fromText);
    publish(me->mTo, data.toText);
    publish(me->mCC, data.ccText);
    publish(me->mUUID, data.uuid);
    publish(me->mSubject, data.subject);
    publish(me->mSMTPHeaders, data.smtpHeaders);
    me->mAttachmentCount = static_cast<std::int32_t>(std::min<std::size_t>(
        data.attachments.size(), std::numeric_limits<std::int32_t>::max()));
    me->mMessageData = record.release();
    return 1;
  } catch (...) {
    // Running out of memory on a hostile file must not unwind into the host.
    if (dropped) {
      dropMessage(me);
    }
    setStatus(me, "Exception on file ", name);
    return 0;
  }
}

std::int32_t GetNumberOfAttachments(REALobject instance) {
  const KIVClassData* me = classData(instance);
  return me == nullptr ? 0 : me->mAttachmentCount;
}

REALstring GetAttachmentName(REALobject instance, std::uint32_t number) {
  const KIVAttachmentData* attachment = attachmentAt(instance, number);
  return attachment == nullptr ? nullptr : withOneZero(attachment->fileName);
}

REALstring GetAttachmentMIMETag(REALobject instance, std::uint32_t number) {
  const KIVAttachmentData* attachment = attachmentAt(instance, number);
  return attachment == nullptr ? nullptr : withOneZero(attachment->mimeTag);
}

REALmemoryBlock GetAttachmentData(REALobject instance, std::uint32_t number) {
  const KIVAttachmentData* attachment = attachmentAt(instance, number);
  if (attachment == nullptr) {
    return nullptr;
  }
  const std::size_t length = attachment->data.size();
  if (length >= kMaxLength) {
    return nullptr;
  }
  // The block ends in one zero byte, counted in its size.
  REALmemoryBlock block =
      REALNewMemoryBlock(static_cast<std::uint32_t>(length + 1));
  if (block == nullptr) {
    return nullptr;
  }
  if (auto* bytes = static_cast<unsigned char*>(REALMemoryBlockGetPtr(block))) {
    // The same bytes as zeroing all N + 1 and copying N over them, in one
    // pass instead of two.
    if (length > 0) {
      std::memcpy(bytes, attachment->data.data(), length);
    }
    bytes[length] = 0;
  }
  return block;
}

void MsgBox(REALstring text) {
  auto show = reinterpret_cast<REALStringGlobalMethod>(
      REALLoadGlobalMethod(nullptr, "MsgBox( s as String )"));
  if (show != nullptr) {
    show(text);
  }
}
