// Loading the model: the message storage, its recipient and attachment
// storages in storage-number order, and each embedded message as a message
// of its own, with one set of bounds for the whole file. Each storage is
// entered once: one reached a second time (shared by two attachments, or
// leading back to an ancestor) is refused with a warning.

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "kivmsg/message.h"
#include "message/code_page_rules.h"
#include "message/limits.h"
#include "message/nameid.h"
#include "message/object_reader.h"
#include "message/open_file.h"
#include "message/raise_warning.h"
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

std::uint32_t int32Of(const PropertyList& fixed, std::uint16_t id) {
  const Property* p = fixed.find(id, kTypeInteger32);
  return p != nullptr && p->integer > 0 ? static_cast<std::uint32_t>(p->integer)
                                        : 0;
}

struct CodePageChoice {
  std::uint32_t codePage;
  CodePageSource source;
};

// The page of a message's String8 values: the first of the message code
// page, its locale's ANSI page and its headers' charset that gives one,
// else what it inherits.
CodePageChoice chooseStringsPage(const PropertyList& fixed,
                                 const StreamPeek& peek,
                                 CodePageChoice inherited) {
  const std::uint32_t recorded = int32Of(fixed, kIdMessageCodepage);
  if (isEightBitCodePage(recorded)) {
    return {recorded, CodePageSource::Message};
  }
  if (const std::uint32_t ansi =
          ansiCodePageOfLocale(int32Of(fixed, kIdMessageLocaleId))) {
    return {ansi, CodePageSource::Locale};
  }
  const std::uint32_t headers = std::uint32_t(kIdTransportMessageHeaders) << 16;
  std::string_view text = peek(headers | kTypeString8);
  std::string wide;
  if (text.empty()) {
    wide = utf16leToUtf8(peek(headers | kTypeString));
    text = wide;
  }
  const std::uint32_t charset =
      labelledCodePage(codePageOfCharset(contentTypeCharset(text)));
  if (isEightBitCodePage(charset)) {
    return {charset, CodePageSource::Headers};
  }
  return inherited;
}

class Loader {
 public:
  Loader(std::shared_ptr<detail::OpenFile> f, LoadBounds& b)
      : file(std::move(f)), bounds(b), reader(b) {}

  void loadTop(Message& message) {
    const std::uint32_t root = file->storage.entryIndex("/");
    // The first storage entered, so never refused: marked so that nothing
    // below leads back to it.
    static_cast<void>(bounds.enter(root));
    auto names = std::make_shared<NameMap>();
    loadMessage(root, kTopHeaderSize,
                {kDefaultCodePage, CodePageSource::Default}, 0, names, message);
    // Said on the attachment where it stops, and here too, where a reader
    // of the file's warnings looks first.
    if (tooDeep) {
      raiseWarning(message.warnings, WarningKind::LimitReached,
                   "embedded messages nest more than " +
                       std::to_string(kMaxEmbeddedDepth) +
                       " levels deep: those below are not loaded");
    }
  }

 private:
  // `names` is filled from the top storage's map before anything below it
  // is typed.
  void loadMessage(std::uint32_t storage, std::uint32_t headerSize,
                   CodePageChoice inherited, std::uint32_t depth,
                   const std::shared_ptr<NameMap>& names, Message& message) {
    message.names = names;
    // Which page is in use is known once a text has needed it: said when
    // the message is read (settleCodePages), in this place among its
    // warnings.
    Settling strings;
    Settling body;
    std::size_t warningAt = 0;
    ObjectReadOptions options;
    options.headerSize = headerSize;
    options.chooseDecoder = [&](const PropertyList& fixed,
                                const StreamPeek& peek) {
      const CodePageChoice choice = chooseStringsPage(fixed, peek, inherited);
      message.codePage = choice.codePage;
      message.codePageSource = choice.source;
      message.internetCodePage = int32Of(fixed, kIdInternetCodepage);
      strings.start(pageUse(choice.codePage));
      const std::uint32_t bodyPage =
          textBodyCodePage(message.internetCodePage, choice.codePage);
      if (bodyPage != choice.codePage) {
        body.start(pageUse(bodyPage));
      }
      warningAt = message.warnings.size();
      return TextDecoder{strings.page, body.page};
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

    // `strings.page` outlives every object of this message that decodes
    // with it.
    const TextDecoder decode{strings.page};
    message.recipients.reserve(contents.recipients.size());
    for (const ObjectContents::Child& child : contents.recipients) {
      if (!bounds.enter(child.entry)) {
        raiseWarning(message.warnings, WarningKind::DirectoryLinks,
                     "recipient storage " + std::to_string(child.number) +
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
        raiseWarning(message.warnings, WarningKind::DirectoryLinks,
                     "attachment storage " + std::to_string(child.number) +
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
        // A page its parent had by default is the default still.
        const CodePageSource from =
            message.codePageSource == CodePageSource::Default
                ? CodePageSource::Default
                : CodePageSource::Parent;
        loadEmbedded(inner.objectStorage, {message.codePage, from}, depth + 1,
                     names, attachment);
      }
    }
    settleCodePages(strings, body, warningAt, message);
  }

  // The load's record of `codePage`, one per page: an embedded message in
  // its parent's page counts its texts in the parent's record too.
  CodePageUse& pageUse(std::uint32_t codePage) {
    CodePageUse& use = pages[codePage];
    use.codePage = codePage;
    return use;
  }

  // A code page, and how many texts had needed it when this message began.
  struct Settling {
    CodePageUse* page = nullptr;  // not owned: the load's record
    std::uint64_t neededBefore = 0;

    void start(CodePageUse& use) {
      page = &use;
      neededBefore = use.textsThatNeededIt;
    }
    // Whether a text of this message (its own, its recipients',
    // attachments' and embedded messages') needed the page and met a page
    // this machine cannot convert. Counted for this message alone; a page
    // that no text needed opens no conversion.
    bool fellBack() const {
      return page != nullptr && page->textsThatNeededIt != neededBefore &&
             codePageInUse(page->codePage) != page->codePage;
    }
  };

  static void settleCodePages(const Settling& strings, const Settling& body,
                              std::size_t warningAt, Message& message) {
    std::vector<Warning> said;
    if (strings.fellBack()) {
      raiseWarning(said, WarningKind::CodePageUnavailable,
                   "code page " + std::to_string(message.codePage) + " (" +
                       codePageSourceName(message.codePageSource) +
                       ") cannot be converted here: 8-bit texts read as " +
                       std::to_string(codePageInUse(strings.page->codePage)));
      message.codePage = codePageInUse(strings.page->codePage);
      message.codePageSource = CodePageSource::Default;
    }
    if (body.fellBack()) {
      raiseWarning(said, WarningKind::CodePageUnavailable,
                   "code page " + std::to_string(body.page->codePage) +
                       " of the text body cannot be converted here: read as " +
                       std::to_string(codePageInUse(body.page->codePage)));
    }
    message.warnings.insert(
        message.warnings.begin() + static_cast<std::ptrdiff_t>(std::min(
                                       warningAt, message.warnings.size())),
        said.begin(), said.end());
  }

  void loadEmbedded(std::uint32_t storage, CodePageChoice inherited,
                    std::uint32_t depth, const std::shared_ptr<NameMap>& names,
                    Attachment& attachment) {
    if (depth > kMaxEmbeddedDepth) {
      tooDeep = true;
      raiseWarning(attachment.warnings, WarningKind::LimitReached,
                   "the embedded message lies more than " +
                       std::to_string(kMaxEmbeddedDepth) +
                       " levels deep: not loaded");
      return;
    }
    if (!bounds.enter(storage)) {
      raiseWarning(
          attachment.warnings, WarningKind::DirectoryLinks,
          "the embedded message's storage was read once already (shared, or "
          "leading back to an enclosing message): not again");
      return;
    }
    attachment.message = std::make_unique<Message>();
    loadMessage(storage, kEmbeddedHeaderSize, inherited, depth, names,
                *attachment.message);
  }

  std::shared_ptr<detail::OpenFile> file;
  LoadBounds& bounds;
  ObjectReader reader;
  // Node-based: the records stay where they are while pages are added.
  std::map<std::uint32_t, CodePageUse> pages;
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

bool Message::codePageRecorded() const {
  return codePageSource == CodePageSource::Message ||
         codePageSource == CodePageSource::Locale ||
         codePageSource == CodePageSource::Headers;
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

const char* codePageSourceName(CodePageSource source) {
  switch (source) {
    case CodePageSource::Message:
      return "message";
    case CodePageSource::Locale:
      return "locale";
    case CodePageSource::Headers:
      return "headers";
    case CodePageSource::Parent:
      return "parent";
    case CodePageSource::Default:
      break;
  }
  return "default";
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

LoadResult loadOpened(std::shared_ptr<detail::OpenFile> file,
                      StorageOpening opening) {
  LoadResult result;
  if (opening.result != SSFUNCTIONS::Storage::Success) {
    result.result = static_cast<OpenResult>(opening.result);
    result.error = openFailureReason(result.result, opening.error);
    return result;
  }
  result.result = OpenResult::Success;
  result.message = std::make_unique<Message>();
  LoadBounds bounds(file->storage);
  Loader(file, bounds).loadTop(*result.message);
  // The damage the container met opening the file and reading its
  // streams, in its own words.
  raiseNotes(result.message->warnings, file->storage.noteList());
  return result;
}

}  // namespace

std::string openFailureReason(OpenResult result, int error) {
  switch (result) {
    case OpenResult::BadSignature:
      return "not a compound file: no OLE2 signature (BadSignature)";
    case OpenResult::BadHeader:
      return "damaged compound file: its header does not hold together "
             "(BadHeader)";
    case OpenResult::CannotOpen:
      if (error != 0) {
        return "cannot open: " +
               std::error_code(error, std::generic_category()).message() +
               " (CannotOpen)";
      }
      break;
    case OpenResult::Success:
      break;
  }
  return std::string("cannot open (") + resultName(result) + ")";
}

StorageOpening openStorage(SSFUNCTIONS::Storage& storage,
                           const std::string& path) {
  // A folder opens as a stream on some systems and reads as nothing.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    return {SSFUNCTIONS::Storage::CannotOpen, EISDIR};
  }
  if (storage.open()) {
    return {SSFUNCTIONS::Storage::Success, 0};
  }
  const int result = storage.result();
  return {result == SSFUNCTIONS::Storage::Success
              ? SSFUNCTIONS::Storage::CannotOpen
              : result,
          storage.storageIO->openErrno};
}

LoadResult load(const std::string& path) {
  auto file = std::make_shared<detail::OpenFile>(path);
  const StorageOpening opening = openStorage(file->storage, path);
  return loadOpened(std::move(file), opening);
}

LoadResult loadBytes(std::string bytes) {
  auto file = std::make_shared<detail::OpenFile>(
      SSFUNCTIONS::MemoryFile{std::move(bytes)});
  const int code = file->storage.open() ? SSFUNCTIONS::Storage::Success
                                        : file->storage.result();
  return loadOpened(std::move(file), {code, 0});
}

}  // namespace kivmsg
