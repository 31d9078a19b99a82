// Loading the model: the message storage, its recipient and attachment
// storages in storage-number order, and each embedded message as a message
// of its own, with one set of bounds for the whole file. Each storage is
// entered once: one reached a second time (shared by two attachments, or
// leading back to an ancestor) is refused with a warning.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "kivmsg/message.h"
#include "message/limits.h"
#include "message/nameid.h"
#include "message/open_file.h"
#include "message/property_layer.h"
#include "message/tags.h"
#include "message/textcodec.h"
#include "message/typed_fields.h"

namespace kivmsg {
namespace {

constexpr std::uint32_t kNoEntry = SSFUNCTIONS::DirTree::End;

static_assert(int(OpenResult::Success) == SSFUNCTIONS::Storage::Success &&
                  int(OpenResult::CannotOpen) ==
                      SSFUNCTIONS::Storage::CannotOpen &&
                  int(OpenResult::BadSignature) ==
                      SSFUNCTIONS::Storage::BadSignature &&
                  int(OpenResult::BadHeader) == SSFUNCTIONS::Storage::BadHeader,
              "the public result codes are the container's");

// The code page a message records for its String8 values: 3FDE, else 3FFD;
// 0 when it records neither.
std::uint32_t recordedCodePage(const PropertyList& fixed) {
  for (std::uint16_t id : {kIdInternetCodepage, kIdMessageCodepage}) {
    const Property* p = fixed.find(id, kTypeInteger32);
    if (p != nullptr && p->integer > 0) {
      return static_cast<std::uint32_t>(p->integer);
    }
  }
  return 0;
}

class Loader {
 public:
  Loader(std::shared_ptr<detail::OpenFile> f, LoadBounds& b)
      : file(std::move(f)), bounds(b), reader(b) {}

  void loadTop(Message& message) {
    const std::uint32_t root = file->storage.entryIndex("/");
    bounds.enter(root);
    auto names = std::make_shared<NameMap>();
    loadMessage(root, kTopHeaderSize, kDefaultCodePage, 0, names, message);
    // Said on the attachment where it stops, and here too, where a reader
    // of the file's warnings looks first.
    if (tooDeep) {
      message.warnings.push_back("embedded messages nest more than " +
                                 std::to_string(kMaxEmbeddedDepth) +
                                 " levels deep: those below are not loaded");
    }
  }

 private:
  // `names` is filled from the top storage's map before anything below it
  // is typed.
  void loadMessage(std::uint32_t storage, std::uint32_t headerSize,
                   std::uint32_t inheritedCodePage, std::uint32_t depth,
                   const std::shared_ptr<NameMap>& names, Message& message) {
    message.names = names;
    std::shared_ptr<CodePageDecoder> page;
    std::uint32_t recorded = 0;
    std::size_t warningAt = 0;
    std::uint64_t neededBefore = 0;
    ObjectReadOptions options;
    options.headerSize = headerSize;
    options.chooseDecoder = [&](const PropertyList& fixed) {
      recorded = recordedCodePage(fixed);
      page = codePageDecoder(recorded != 0 ? recorded : inheritedCodePage);
      // Which page is in use is known once a text has needed it: said when
      // the message is read (settleCodePage), in this place among its
      // warnings.
      message.codePage = page->requested();
      warningAt = message.warnings.size();
      neededBefore = page->textsThatNeededIt();
      return TextDecoder{page.get()};
    };
    ObjectContents contents = reader.read(storage, options, message.warnings);
    message.properties = std::move(contents.properties);
    message.nextRecipientId = contents.header[0];
    message.nextAttachmentId = contents.header[1];
    message.recipientCount = contents.header[2];
    message.attachmentCount = contents.header[3];
    if (depth == 0 && contents.nameIdStorage != kNoEntry &&
        bounds.enter(contents.nameIdStorage)) {
      *names = readNameMap(bounds, contents.nameIdStorage, message.warnings);
    }
    fillMessage(message);

    // `page` outlives every object of this message that decodes with it.
    const TextDecoder decode{page.get()};
    message.recipients.reserve(contents.recipients.size());
    for (const ObjectContents::Child& child : contents.recipients) {
      if (!bounds.enter(child.entry)) {
        message.warnings.push_back("recipient storage " +
                                   std::to_string(child.number) +
                                   " was read once already: not again");
        continue;
      }
      Recipient& recipient = message.recipients.emplace_back();
      recipient.number = child.number;
      ObjectReadOptions ro;
      ro.decoder = decode;
      recipient.properties =
          reader.read(child.entry, ro, recipient.warnings).properties;
      fillRecipient(recipient);
    }
    settleSmtpAddresses(message);

    message.attachments.reserve(contents.attachments.size());
    for (const ObjectContents::Child& child : contents.attachments) {
      if (!bounds.enter(child.entry)) {
        message.warnings.push_back("attachment storage " +
                                   std::to_string(child.number) +
                                   " was read once already: not again");
        continue;
      }
      // In place: the vector has room for every attachment, and what is
      // loaded below it (an embedded message) is a message of its own.
      Attachment& attachment = message.attachments.emplace_back();
      attachment.number = child.number;
      ObjectReadOptions ao;
      ao.attachment = true;
      ao.decoder = decode;
      ObjectContents inner = reader.read(child.entry, ao, attachment.warnings);
      attachment.properties = std::move(inner.properties);
      fillAttachment(attachment);
      if (inner.dataStream != kNoEntry) {
        attachment.data = detail::DataSource::make(file, inner.dataStream);
      }
      if (inner.objectStorage != kNoEntry &&
          attachment.method == std::uint32_t(AttachMethod::EmbeddedMessage)) {
        loadEmbedded(inner.objectStorage, message.codePage, depth + 1, names,
                     attachment);
      }
    }
    if (page) {
      settleCodePage(*page, page->textsThatNeededIt() != neededBefore, recorded,
                     warningAt, message);
    }
  }

  // A message none of whose texts (its own, its recipients', attachments'
  // and embedded messages') needed its code page says the page it records
  // or inherits, and opens no conversion for it; one whose texts did, the
  // page they were read with. Counted for this message alone, so that what
  // it says does not hang on the files read before it.
  static void settleCodePage(CodePageDecoder& page, bool needed,
                             std::uint32_t recorded, std::size_t warningAt,
                             Message& message) {
    if (needed) {
      message.codePage = page.codePage();
    }
    message.codePageRecorded = recorded != 0 && message.codePage == recorded;
    if (recorded != 0 && message.codePage != recorded) {
      message.warnings.insert(
          message.warnings.begin() + static_cast<std::ptrdiff_t>(std::min(
                                         warningAt, message.warnings.size())),
          "code page " + std::to_string(recorded) +
              " cannot be converted here: 8-bit texts read as " +
              std::to_string(message.codePage));
    }
  }

  void loadEmbedded(std::uint32_t storage, std::uint32_t codePage,
                    std::uint32_t depth, const std::shared_ptr<NameMap>& names,
                    Attachment& attachment) {
    if (depth > kMaxEmbeddedDepth) {
      tooDeep = true;
      attachment.warnings.push_back("the embedded message lies more than " +
                                    std::to_string(kMaxEmbeddedDepth) +
                                    " levels deep: not loaded");
      return;
    }
    if (!bounds.enter(storage)) {
      attachment.warnings.push_back(
          "the embedded message's storage was read once already (shared, or "
          "leading back to an enclosing message): not again");
      return;
    }
    attachment.message = std::make_unique<Message>();
    loadMessage(storage, kEmbeddedHeaderSize, codePage, depth, names,
                *attachment.message);
  }

  std::shared_ptr<detail::OpenFile> file;
  LoadBounds& bounds;
  ObjectReader reader;
  bool tooDeep = false;
};

}  // namespace

Message::Message() = default;
Message::~Message() = default;
Message::Message(Message&&) noexcept = default;
Message& Message::operator=(Message&&) noexcept = default;

Attachment::Attachment() = default;
Attachment::~Attachment() = default;
Attachment::Attachment(Attachment&&) noexcept = default;
Attachment& Attachment::operator=(Attachment&&) noexcept = default;

const std::string& Attachment::fileName() const {
  if (!longName.empty()) {
    return longName;
  }
  return !shortName.empty() ? shortName : displayName;
}

bool Message::read() const {
  return flags && (*flags & kFlagRead) != 0;
}
bool Message::unsent() const {
  return flags && (*flags & kFlagUnsent) != 0;
}
bool Message::hasAttachments() const {
  return flags && (*flags & kFlagHasAttachments) != 0;
}

RtfResult Message::rtf() const {
  return decompressRtf(rtfCompressed);
}

const Property* Message::findNamed(const Guid& set, std::uint32_t lid) const {
  const std::uint16_t id = names ? names->idOf(set, lid) : 0;
  return id != 0 ? properties.find(id) : nullptr;
}

const Property* Message::findNamed(const Guid& set,
                                   const std::string& name) const {
  const std::uint16_t id = names ? names->idOf(set, name) : 0;
  return id != 0 ? properties.find(id) : nullptr;
}

const char* resultName(OpenResult result) {
  switch (result) {
    case OpenResult::Success:
      return "Success";
    case OpenResult::CannotOpen:
      return "CannotOpen";
    case OpenResult::BadSignature:
      return "BadSignature";
    case OpenResult::BadHeader:
      return "BadHeader";
  }
  return "Unknown";
}

namespace {

// Why bytes that the container reads did not open as a compound file.
std::string damageReason(OpenResult result) {
  switch (result) {
    case OpenResult::BadSignature:
      return "not a compound file: no OLE2 signature (BadSignature)";
    case OpenResult::BadHeader:
      return "damaged compound file: its header does not hold together "
             "(BadHeader)";
    default:
      return std::string("cannot open (") + resultName(result) + ")";
  }
}

LoadResult loadOpened(std::shared_ptr<detail::OpenFile> file, int code,
                      const std::string* path) {
  LoadResult result;
  if (code != SSFUNCTIONS::Storage::Success) {
    result.result = static_cast<OpenResult>(code);
    result.error = path != nullptr ? openFailureReason(*path, result.result)
                                   : damageReason(result.result);
    return result;
  }
  result.result = OpenResult::Success;
  result.message = std::make_unique<Message>();
  LoadBounds bounds(file->storage);
  Loader(file, bounds).loadTop(*result.message);
  // The damage the container met opening the file and reading its
  // streams, in its own words.
  for (std::string& note : file->storage.notes()) {
    result.message->warnings.push_back(std::move(note));
  }
  return result;
}

}  // namespace

std::string openFailureReason(const std::string& path, OpenResult result) {
  switch (result) {
    case OpenResult::CannotOpen: {
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) {
        return "cannot open: is a directory (CannotOpen)";
      }
      std::FILE* f = std::fopen(path.c_str(), "rb");
      const int error = errno;
      if (f != nullptr) {
        std::fclose(f);
        return "cannot read the file (CannotOpen)";
      }
      return "cannot open: " +
             std::error_code(error, std::generic_category()).message() +
             " (CannotOpen)";
    }
    default:
      return damageReason(result);
  }
}

int openStorage(SSFUNCTIONS::Storage& storage, const std::string& path) {
  // A folder opens as a stream on some systems and reads as nothing.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return SSFUNCTIONS::Storage::CannotOpen;
  }
  if (storage.open()) {
    return SSFUNCTIONS::Storage::Success;
  }
  const int result = storage.result();
  return result == SSFUNCTIONS::Storage::Success
             ? SSFUNCTIONS::Storage::CannotOpen
             : result;
}

LoadResult load(const std::string& path) {
  auto file = std::make_shared<detail::OpenFile>(path);
  const int code = openStorage(file->storage, path);
  return loadOpened(std::move(file), code, &path);
}

LoadResult loadBytes(std::string bytes) {
  auto file = std::make_shared<detail::OpenFile>(
      SSFUNCTIONS::MemoryFile{std::move(bytes)});
  const int code = file->storage.open() ? SSFUNCTIONS::Storage::Success
                                        : file->storage.result();
  return loadOpened(std::move(file), code, nullptr);
}

}  // namespace kivmsg
