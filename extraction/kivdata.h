// The message record that one parse fills, and its recipient and attachment
// records. Plain data: every other layer reads and writes the fields. Texts
// are byte strings as stored (zero bytes included, no decoding).

#ifndef KIVMSG_EXTRACTION_KIVDATA_H_
#define KIVMSG_EXTRACTION_KIVDATA_H_

#include <string>
#include <vector>

// One address: e-mail address, address type, display name.
struct KIVAddressData {
  std::string address;
  std::string addressType;
  std::string name;
};

// One attachment: long file name, MIME tag, bytes.
struct KIVAttachmentData {
  std::string fileName;
  std::string mimeTag;
  std::vector<unsigned char> data;
};

// Everything one parse extracts. Owns its recipient and attachment records
// by value, so none can leak or be released twice.
struct KIVData {
  KIVData() = default;
  KIVData(const KIVData&) = default;
  KIVData& operator=(const KIVData&) = default;
  // Companion records go first, recipients before attachments; the fields
  // then go in reverse order of declaration.
  ~KIVData() {
    recipients.clear();
    attachments.clear();
  }

  std::string smtpHeaders;
  std::string subject;
  std::string textBody;
  std::vector<unsigned char> htmlBody;
  std::vector<unsigned char> rtfBody;
  KIVAddressData sender;
  std::string fromText;
  std::string displayTo;
  std::string toText;
  std::string displayCc;
  std::string ccText;
  std::vector<KIVAddressData> recipients;
  std::string uuid;
  std::vector<KIVAttachmentData> attachments;
  std::string parseError;
};

#endif  // KIVMSG_EXTRACTION_KIVDATA_H_
