// One message file as the tool presents it: the record that the storage
// walk fills, with every text decoded to UTF-8. The walk keeps texts as the
// bytes stored; which of them were UTF-16LE and which 8-bit is found again
// by matching each value against the property streams it can have come
// from, so that nothing is guessed where the file can tell.

#ifndef KIVMSG_CLI_MESSAGE_H_
#define KIVMSG_CLI_MESSAGE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/ssfunctions.h"
#include "extraction/kivdata.h"

namespace kivcli {

struct Address {
  std::string name;
  std::string address;
  std::string addressType;
};

struct Attachment {
  std::string fileName;
  std::string mimeTag;
  std::vector<unsigned char> data;
};

// Decoded texts are UTF-8, without the zero characters that some writers
// store at the end of 8-bit strings.
struct Message {
  std::string file;
  // Storage result code; anything but Success leaves the rest empty.
  int openResult = SSFUNCTIONS::Storage::Success;
  // The reason in words when the file did not open.
  std::string error;

  std::string subject;
  Address sender;
  std::string displayTo;
  std::string displayCc;
  std::vector<Address> recipients;
  // The recipients that the display lists name, chosen as the module
  // chooses them for its To and CC texts.
  std::vector<Address> to;
  std::vector<Address> cc;
  std::string messageId;
  std::string smtpHeaders;
  std::string textBody;
  std::string htmlBody;
  std::vector<unsigned char> rtfCompressed;
  std::vector<Attachment> attachments;

  // The code page that 8-bit texts were read in, and whether the file
  // recorded it (else it is the default).
  std::uint32_t codePage = 0;
  bool codePageRecorded = false;
  // Set when the walk met a property stream it could not read; the walk
  // then skipped the rest of that storage.
  bool parseError = false;
  // The paths that the walk announced with "Visiting ".
  std::vector<std::string> visited;
  // Bytes of "Visiting " text past the first MiB, not kept.
  std::uint64_t visitedDropped = 0;

  bool opened() const { return openResult == SSFUNCTIONS::Storage::Success; }
};

// The result code's name: "Success", "CannotOpen", "BadSignature", ...
const char* resultName(int result);

// Opens `file`, walks it and decodes it. Never throws for a damaged file;
// running out of memory propagates.
Message loadMessage(const std::string& file);

// The same for a storage already open: the decoding step on its own.
void readMessage(SSFUNCTIONS::Storage& storage, Message& message);

// Opens `storage` on `file` and returns its result code. A folder is
// refused as CannotOpen before the container sees it.
int openMessageFile(SSFUNCTIONS::Storage& storage, const std::string& file);

// Why `file` did not open, in words, for result code `result`.
std::string openFailureReason(const std::string& file, int result);

// The code page that property 3FDE records in the root's fixed-size
// property stream, or 0 when the file records none.
std::uint32_t recordedCodePage(SSFUNCTIONS::Storage& storage);

// The display form of an address: "Name" <address>, either part alone.
// A name holding "<" is left out, as the module does.
std::string formatAddress(const Address& address);
std::string formatAddressList(const std::vector<Address>& list);

// The module's choice of the recipients that a display list names, made on
// decoded texts: a recipient enters when the list contains its name and the
// text built so far does not.
std::vector<Address> chooseByDisplayList(const std::string& displayList,
                                         const std::vector<Address>& all);

// Whether bytes of unknown type look like UTF-16LE text. Used only when the
// file holds no stream that a value can be matched against.
bool looksLikeUtf16(std::string_view bytes);

}  // namespace kivcli

#endif  // KIVMSG_CLI_MESSAGE_H_
