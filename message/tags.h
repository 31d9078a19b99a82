// Property ids, named-property numbers and storage names of the message file
// format that the model reads: defined here once, for the model and its
// tests. The canonical name of each is beside it.

#ifndef KIVMSG_MESSAGE_TAGS_H_
#define KIVMSG_MESSAGE_TAGS_H_

#include <cstdint>

namespace kivmsg {

// Storage and stream names.
constexpr char kPropertiesStreamName[] = "__properties_version1.0";
constexpr char kPropertyStreamPrefix[] = "__substg1.0_";  // + 8 hex digits
constexpr char kRecipientStoragePrefix[] = "__recip_version1.0_#";
constexpr char kAttachmentStoragePrefix[] = "__attach_version1.0_#";
constexpr char kNameIdStorageName[] = "__nameid_version1.0";
// An attachment's embedded message: the storage of its 3701 as an Object.
constexpr char kEmbeddedMessageStorageName[] = "__substg1.0_3701000D";
// Inside the named-property map.
constexpr char kNameIdGuidStream[] = "__substg1.0_00020102";
constexpr char kNameIdEntryStream[] = "__substg1.0_00030102";
constexpr char kNameIdStringStream[] = "__substg1.0_00040102";

// Header sizes of the property stream, by the storage that holds it.
constexpr std::uint32_t kTopHeaderSize = 32;
constexpr std::uint32_t kEmbeddedHeaderSize = 24;
constexpr std::uint32_t kObjectHeaderSize = 8;  // recipients, attachments
constexpr std::uint32_t kPropertyEntrySize = 16;

// clang-format off
constexpr std::uint16_t kIdImportance          = 0x0017;  // PidTagImportance
constexpr std::uint16_t kIdMessageClass        = 0x001A;  // PidTagMessageClass
constexpr std::uint16_t kIdPriority            = 0x0026;  // PidTagPriority
constexpr std::uint16_t kIdSensitivity         = 0x0036;  // PidTagSensitivity
constexpr std::uint16_t kIdSubject             = 0x0037;  // PidTagSubject
constexpr std::uint16_t kIdClientSubmitTime    = 0x0039;  // PidTagClientSubmitTime
constexpr std::uint16_t kIdSubjectPrefix       = 0x003D;  // PidTagSubjectPrefix
constexpr std::uint16_t kIdSentRepresentingName = 0x0042;  // PidTagSentRepresentingName
constexpr std::uint16_t kIdSentRepresentingAddressType = 0x0064;  // PidTagSentRepresentingAddressType
constexpr std::uint16_t kIdSentRepresentingEmailAddress = 0x0065;  // PidTagSentRepresentingEmailAddress
constexpr std::uint16_t kIdConversationTopic   = 0x0070;  // PidTagConversationTopic
constexpr std::uint16_t kIdTransportMessageHeaders = 0x007D;  // PidTagTransportMessageHeaders
constexpr std::uint16_t kIdRecipientType       = 0x0C15;  // PidTagRecipientType
constexpr std::uint16_t kIdSenderName          = 0x0C1A;  // PidTagSenderName
constexpr std::uint16_t kIdSenderAddressType   = 0x0C1E;  // PidTagSenderAddressType
constexpr std::uint16_t kIdSenderEmailAddress  = 0x0C1F;  // PidTagSenderEmailAddress
constexpr std::uint16_t kIdDisplayBcc          = 0x0E02;  // PidTagDisplayBcc
constexpr std::uint16_t kIdDisplayCc           = 0x0E03;  // PidTagDisplayCc
constexpr std::uint16_t kIdDisplayTo           = 0x0E04;  // PidTagDisplayTo
constexpr std::uint16_t kIdMessageDeliveryTime = 0x0E06;  // PidTagMessageDeliveryTime
constexpr std::uint16_t kIdMessageFlags        = 0x0E07;  // PidTagMessageFlags
constexpr std::uint16_t kIdNormalizedSubject   = 0x0E1D;  // PidTagNormalizedSubject
constexpr std::uint16_t kIdAttachSize          = 0x0E20;  // PidTagAttachSize
constexpr std::uint16_t kIdBody                = 0x1000;  // PidTagBody
constexpr std::uint16_t kIdRtfCompressed       = 0x1009;  // PidTagRtfCompressed
constexpr std::uint16_t kIdHtml                = 0x1013;  // PidTagHtml, PidTagBodyHtml
constexpr std::uint16_t kIdInternetMessageId   = 0x1035;  // PidTagInternetMessageId
constexpr std::uint16_t kIdInternetReferences  = 0x1039;  // PidTagInternetReferences
constexpr std::uint16_t kIdInReplyToId         = 0x1042;  // PidTagInReplyToId
constexpr std::uint16_t kIdDisplayName         = 0x3001;  // PidTagDisplayName
constexpr std::uint16_t kIdAddressType         = 0x3002;  // PidTagAddressType
constexpr std::uint16_t kIdEmailAddress        = 0x3003;  // PidTagEmailAddress
constexpr std::uint16_t kIdCreationTime        = 0x3007;  // PidTagCreationTime
constexpr std::uint16_t kIdLastModificationTime = 0x3008;  // PidTagLastModificationTime
constexpr std::uint16_t kIdAttachData          = 0x3701;  // PidTagAttachDataBinary, PidTagAttachDataObject
constexpr std::uint16_t kIdAttachExtension     = 0x3703;  // PidTagAttachExtension
constexpr std::uint16_t kIdAttachFilename      = 0x3704;  // PidTagAttachFilename
constexpr std::uint16_t kIdAttachMethod        = 0x3705;  // PidTagAttachMethod
constexpr std::uint16_t kIdAttachLongFilename  = 0x3707;  // PidTagAttachLongFilename
constexpr std::uint16_t kIdRenderingPosition   = 0x370B;  // PidTagRenderingPosition
constexpr std::uint16_t kIdAttachMimeTag       = 0x370E;  // PidTagAttachMimeTag
constexpr std::uint16_t kIdAttachContentId     = 0x3712;  // PidTagAttachContentId
constexpr std::uint16_t kIdAttachContentLocation = 0x3713;  // PidTagAttachContentLocation
constexpr std::uint16_t kIdSmtpAddress         = 0x39FE;  // PidTagSmtpAddress
constexpr std::uint16_t kIdGivenName           = 0x3A06;  // PidTagGivenName
constexpr std::uint16_t kIdSurname             = 0x3A11;  // PidTagSurname
constexpr std::uint16_t kIdCompanyName         = 0x3A16;  // PidTagCompanyName
constexpr std::uint16_t kIdTitle               = 0x3A17;  // PidTagTitle
constexpr std::uint16_t kIdDepartmentName      = 0x3A18;  // PidTagDepartmentName
constexpr std::uint16_t kIdMiddleName          = 0x3A44;  // PidTagMiddleName
constexpr std::uint16_t kIdInternetCodepage    = 0x3FDE;  // PidTagInternetCodepage
constexpr std::uint16_t kIdMessageLocaleId    = 0x3FF1;  // PidTagMessageLocaleId
constexpr std::uint16_t kIdMessageCodepage     = 0x3FFD;  // PidTagMessageCodepage
constexpr std::uint16_t kIdSenderSmtpAddress   = 0x5D01;  // PidTagSenderSmtpAddress
constexpr std::uint16_t kIdSentRepresentingSmtpAddress = 0x5D02;  // PidTagSentRepresentingSmtpAddress
constexpr std::uint16_t kIdAttachmentHidden    = 0x7FFE;  // PidTagAttachmentHidden

// Named properties by number, each in the set its comment gives.
constexpr std::uint32_t kLidLocation           = 0x8208;  // PSETID_Appointment PidLidLocation
constexpr std::uint32_t kLidAppointmentStartWhole = 0x820D;  // PSETID_Appointment PidLidAppointmentStartWhole
constexpr std::uint32_t kLidAppointmentEndWhole = 0x820E;  // PSETID_Appointment PidLidAppointmentEndWhole
constexpr std::uint32_t kLidAppointmentSubType = 0x8215;  // PSETID_Appointment PidLidAppointmentSubType
constexpr std::uint32_t kLidRecurring          = 0x8223;  // PSETID_Appointment PidLidRecurring
constexpr std::uint32_t kLidOrganizerAlias     = 0x8243;  // PSETID_Appointment PidLidOrganizerAlias
constexpr std::uint32_t kLidTaskStatus         = 0x8101;  // PSETID_Task PidLidTaskStatus
constexpr std::uint32_t kLidPercentComplete    = 0x8102;  // PSETID_Task PidLidPercentComplete
constexpr std::uint32_t kLidTaskStartDate      = 0x8104;  // PSETID_Task PidLidTaskStartDate
constexpr std::uint32_t kLidTaskDueDate        = 0x8105;  // PSETID_Task PidLidTaskDueDate
constexpr std::uint32_t kLidTaskComplete       = 0x811C;  // PSETID_Task PidLidTaskComplete
constexpr std::uint32_t kLidTaskOwner          = 0x811F;  // PSETID_Task PidLidTaskOwner
constexpr std::uint32_t kLidFileUnder          = 0x8005;  // PSETID_Address PidLidFileUnder
constexpr std::uint32_t kLidHomeAddress        = 0x801A;  // PSETID_Address PidLidHomeAddress
constexpr std::uint32_t kLidWorkAddress        = 0x801B;  // PSETID_Address PidLidWorkAddress
constexpr std::uint32_t kLidEmail1DisplayName  = 0x8080;  // PSETID_Address PidLidEmail1DisplayName
constexpr std::uint32_t kLidEmail1AddressType  = 0x8082;  // PSETID_Address PidLidEmail1AddressType
constexpr std::uint32_t kLidEmail1EmailAddress = 0x8083;  // PSETID_Address PidLidEmail1EmailAddress
constexpr std::uint32_t kLidEmailStride        = 0x0010;  // Email2 and Email3 follow at this step
constexpr std::uint32_t kLidNoteColor          = 0x8B00;  // PSETID_Note PidLidNoteColor
constexpr std::uint32_t kLidNoteWidth          = 0x8B02;  // PSETID_Note PidLidNoteWidth
constexpr std::uint32_t kLidNoteHeight         = 0x8B03;  // PSETID_Note PidLidNoteHeight
constexpr std::uint32_t kLidLogType            = 0x8700;  // PSETID_Log PidLidLogType
constexpr std::uint32_t kLidLogStart           = 0x8706;  // PSETID_Log PidLidLogStart
constexpr std::uint32_t kLidLogDuration        = 0x8707;  // PSETID_Log PidLidLogDuration
constexpr std::uint32_t kLidLogEnd             = 0x8708;  // PSETID_Log PidLidLogEnd
constexpr std::uint32_t kLidLogTypeDesc        = 0x8712;  // PSETID_Log PidLidLogTypeDesc
constexpr char kNameKeywords[] = "Keywords";              // PS_PUBLIC_STRINGS PidNameKeywords

// PidTagMessageFlags bits.
constexpr std::uint32_t kFlagRead = 0x01;
constexpr std::uint32_t kFlagUnsent = 0x08;
constexpr std::uint32_t kFlagHasAttachments = 0x10;
// PidTagRecipientType bits beside the type: resend (MAPI_P1), submitted.
constexpr std::uint32_t kRecipientTypeFlags = 0x90000000;

// A contact's telephone numbers, in the order the model lists them.
struct ContactPhoneTag {
  const char* kind;
  std::uint16_t id;
};
constexpr ContactPhoneTag kContactPhoneTags[] = {
    {"business",    0x3A08},  // PidTagBusinessTelephoneNumber
    {"business2",   0x3A1B},  // PidTagBusiness2TelephoneNumber
    {"home",        0x3A09},  // PidTagHomeTelephoneNumber
    {"home2",       0x3A2F},  // PidTagHome2TelephoneNumber
    {"mobile",      0x3A1C},  // PidTagMobileTelephoneNumber
    {"primary",     0x3A1A},  // PidTagPrimaryTelephoneNumber
    {"companyMain", 0x3A57},  // PidTagCompanyMainTelephoneNumber
    {"assistant",   0x3A2E},  // PidTagAssistantTelephoneNumber
    {"callback",    0x3A02},  // PidTagCallbackTelephoneNumber
    {"car",         0x3A1E},  // PidTagCarTelephoneNumber
    {"other",       0x3A1F},  // PidTagOtherTelephoneNumber
    {"pager",       0x3A21},  // PidTagPagerTelephoneNumber
    {"radio",       0x3A1D},  // PidTagRadioTelephoneNumber
    {"businessFax", 0x3A24},  // PidTagBusinessFaxNumber
    {"homeFax",     0x3A25},  // PidTagHomeFaxNumber
    {"primaryFax",  0x3A23},  // PidTagPrimaryFaxNumber
    {"tty",         0x3A4B},  // PidTagTelecommunicationsDeviceForDeafTelephoneNumber
};
// clang-format on

}  // namespace kivmsg

#endif  // KIVMSG_MESSAGE_TAGS_H_
