#include "cli/message.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>
#include <tuple>

#include "cli/listing.h"
#include "container/limits.h"
#include "container/storage_walk.h"
#include "extraction/kivfunctions.h"
#include "extraction/ssnames.h"
#include "message/open_file.h"
#include "message/textcodec.h"

namespace kivcli {
namespace {

// ----------------------------------------------------- "Visiting " capture

// The walk writes its "Visiting " texts to one stream for the whole
// program. Ours hands each thread's writes to the message that thread is
// loading, so that parallel loads neither interleave nor reach standard
// output; writes from a thread that loads nothing go to standard error.
thread_local std::string* visitTarget = nullptr;
// The first kivlimits::kMaxVisitTextKept bytes are kept.
constexpr std::size_t kVisitKept = kivlimits::kMaxVisitTextKept;
thread_local std::uint64_t visitDropped = 0;

class VisitBuffer : public std::streambuf {
 protected:
  int overflow(int c) override {
    if (c != traits_type::eof()) {
      const char ch = static_cast<char>(c);
      xsputn(&ch, 1);
    }
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (visitTarget != nullptr) {
      const std::size_t room =
          kVisitKept - std::min(kVisitKept, visitTarget->size());
      const std::size_t kept = std::min(room, static_cast<std::size_t>(n));
      visitTarget->append(s, kept);
      visitDropped += static_cast<std::size_t>(n) - kept;
    } else {
      std::fwrite(s, 1, static_cast<std::size_t>(n), stderr);
    }
    return n;
  }
};

void installVisitCapture() {
  static std::once_flag once;
  std::call_once(once, [] {
    static VisitBuffer buffer;
    static std::ostream stream(&buffer);
    setVisitOutput(&stream);
  });
}

class VisitCapture {
 public:
  explicit VisitCapture(std::string& into) {
    installVisitCapture();
    visitTarget = &into;
    visitDropped = 0;
  }
  ~VisitCapture() { visitTarget = nullptr; }
  VisitCapture(const VisitCapture&) = delete;
  VisitCapture& operator=(const VisitCapture&) = delete;
};

// The walk writes "Visiting " and a full path with no line end; every full
// path begins with "/", which is where one announcement ends and the next
// begins.
std::vector<std::string> splitVisited(const std::string& text) {
  static const std::string kMark = "Visiting /";
  std::vector<std::string> paths;
  std::size_t at = text.find(kMark);
  while (at != std::string::npos) {
    const std::size_t begin = at + kMark.size() - 1;
    const std::size_t next = text.find(kMark, begin);
    paths.push_back(text.substr(
        begin, next == std::string::npos ? std::string::npos : next - begin));
    at = next;
  }
  return paths;
}

// ------------------------------------------------------- property types

// FNV-1a: a short key for a value's bytes. A collision can only make us
// decode a text with the other text type.
std::uint64_t fingerprint(const unsigned char* p, std::size_t n,
                          std::uint64_t h = 14695981039346656037ull) {
  for (std::size_t i = 0; i < n; ++i) {
    h = (h ^ p[i]) * 1099511628211ull;
  }
  return h;
}

// For every property stream that the walk can store as a text: its
// identifier, the bytes it delivers (as length and fingerprint) and its
// type. A value in the record is then looked up to learn which type the
// stream it came from had.
class TypeIndex {
 public:
  enum : unsigned { Utf16 = 1, Ansi = 2, Bytes = 4 };

  void build(SSFUNCTIONS::Storage& storage) {
    ReadBudget budget(storage);
    walkStorages(storage, [&](const SSFUNCTIONS::WalkEntry& entry) {
      if (entry.storage) {
        // The named-property map holds names, not values; the walk leaves
        // it too.
        return !(entry.depth == 1 && entry.name == "__nameid_version1.0");
      }
      if (entry.name.size() < 16) {
        return false;
      }
      const std::string id = entry.name.substr(12, 4);
      // 3707, the long file name, names attachments beside the table's rows.
      if (getSSName(entry.name.c_str()) == nullptr && id != "3707") {
        return false;
      }
      const int type = getSSType(entry.name.c_str());
      unsigned bit = 0;
      if (type == 31) {
        bit = Utf16;
      } else if (type == 30) {
        bit = Ansi;
      } else if (type == 258 && id == "1013") {
        bit = Bytes;
      }
      if (bit == 0 || id == "1009" || id == "3701") {
        return false;
      }
      SSFUNCTIONS::Stream stream(&storage, entry.fullPath);
      // Past the budget a type stays unknown, and the decoding guesses.
      if (stream.fail() || !budget.take(stream.deliverable(stream.size()))) {
        return false;
      }
      std::uint64_t h = fingerprint(nullptr, 0);
      const std::uint32_t length =
          readStream(stream, [&](const unsigned char* p, std::uint32_t n) {
            h = fingerprint(p, n, h);
          });
      types[std::make_tuple(id, length, h)] |= bit;
      return false;
    });
  }

  // The types of the streams with identifier `id` whose bytes equal
  // `value`; 0 when none does.
  unsigned typesOf(const std::string& id, std::string_view value) const {
    const auto* p = reinterpret_cast<const unsigned char*>(value.data());
    const auto found =
        types.find(std::make_tuple(id, static_cast<std::uint32_t>(value.size()),
                                   fingerprint(p, value.size())));
    return found == types.end() ? 0 : found->second;
  }

 private:
  std::map<std::tuple<std::string, std::uint32_t, std::uint64_t>, unsigned>
      types;
};

class Decoder {
 public:
  Decoder(const TypeIndex& types, kivmsg::CodePageDecoder& page)
      : index(types), codePage(page) {}

  // `id` may name several properties ("3707/3704"), any of which the
  // value can have come from.
  std::string text(const std::string& id, std::string_view bytes) {
    unsigned types = 0;
    for (std::size_t at = 0; at < id.size(); at += 5) {
      types |= index.typesOf(id.substr(at, 4), bytes);
    }
    bool utf16;
    if (types == TypeIndex::Utf16) {
      utf16 = true;
    } else if (types != 0 && (types & TypeIndex::Utf16) == 0) {
      utf16 = false;
    } else {
      // No stream matches (a value gathered from several), or streams of
      // both text types hold these very bytes: only then is it a guess.
      utf16 = looksLikeUtf16(bytes);
    }
    std::string out =
        utf16 ? kivmsg::utf16leToUtf8(bytes) : codePage.decode(bytes);
    kivmsg::dropTrailingZeros(out);
    return out;
  }

  std::string text(const std::string& id,
                   const std::vector<unsigned char>& bytes) {
    return text(id,
                std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                 bytes.size()));
  }

  std::uint32_t activeCodePage() const { return codePage.codePage(); }

 private:
  const TypeIndex& index;
  kivmsg::CodePageDecoder& codePage;
};

// The fixed-size property stream of a message begins with a 32-byte
// header; entries of 16 bytes follow: tag (identifier << 16 | type),
// flags, and an 8-byte value whose first 4 bytes hold a 32-bit integer.
constexpr std::uint32_t kPropertiesHeaderSize = 32;
constexpr std::uint32_t kPropertyEntrySize = 16;
constexpr std::uint32_t kInternetCodePageTag = 0x3FDE0003;

}  // namespace

const char* resultName(int result) {
  return kivmsg::resultName(static_cast<kivmsg::OpenResult>(result));
}
std::string openFailureReason(const std::string& file, int result) {
  return kivmsg::openFailureReason(file,
                                   static_cast<kivmsg::OpenResult>(result));
}
std::uint32_t recordedCodePage(SSFUNCTIONS::Storage& storage) {
  SSFUNCTIONS::Stream stream(&storage, "/__properties_version1.0");
  if (stream.fail()) {
    return 0;
  }
  std::uint32_t found = 0;
  std::uint64_t offset = 0;  // of the next byte handed to us
  unsigned char entry[kPropertyEntrySize];
  std::uint32_t entryFill = 0;
  readStream(stream, [&](const unsigned char* p, std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i, ++offset) {
      if (offset < kPropertiesHeaderSize) {
        continue;
      }
      entry[entryFill++] = p[i];
      if (entryFill < kPropertyEntrySize) {
        continue;
      }
      entryFill = 0;
      if (found == 0 && SSFUNCTIONS::readU32(entry) == kInternetCodePageTag) {
        found = SSFUNCTIONS::readU32(entry + 8);
      }
    }
  });
  return found;
}

bool looksLikeUtf16(std::string_view bytes) {
  if (bytes.size() < 2 || bytes.size() % 2 != 0) {
    return false;
  }
  std::size_t zeroHigh = 0;
  for (std::size_t i = 1; i < bytes.size(); i += 2) {
    zeroHigh += bytes[i] == '\0';
  }
  return zeroHigh * 2 >= bytes.size() / 2;
}

std::string formatAddress(const Address& a) {
  std::string out;
  appendDisplayForm(out, a.name, a.address);
  // The one difference from the module's form: a name without an address
  // ends at its closing quote, not in a space.
  if (a.address.empty() && !out.empty()) {
    out.pop_back();
  }
  return out;
}

std::string formatAddressList(const std::vector<Address>& list) {
  std::string out;
  for (const Address& a : list) {
    const std::string one = formatAddress(a);
    if (one.empty()) {
      continue;
    }
    if (!out.empty()) {
      out += ", ";
    }
    out += one;
  }
  return out;
}

std::vector<Address> chooseByDisplayList(const std::string& displayList,
                                         const std::vector<Address>& all) {
  std::vector<Address> chosen;
  if (displayList.empty()) {
    return chosen;
  }
  // The module tests the name against the text built so far, display
  // forms and separators included; so do we, on decoded texts, with the
  // module's own linear search.
  std::vector<KIVAddressData> named(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    named[i].name = all[i].name;
  }
  for (std::size_t i : chooseListed(displayList, named, [&](std::size_t k) {
         return formatAddress(all[k]);
       })) {
    chosen.push_back(all[i]);
  }
  return chosen;
}

void readMessage(SSFUNCTIONS::Storage& storage, Message& message) {
  KIVData record;
  std::string visitedText;
  {
    VisitCapture capture(visitedText);
    visit(0, &storage, "/", record);
  }
  translateaddresses(record);
  message.visited = splitVisited(visitedText);
  message.visitedDropped = visitDropped;
  message.parseError = !record.parseError.empty();

  TypeIndex index;
  index.build(storage);
  const std::uint32_t recorded = recordedCodePage(storage);
  const std::shared_ptr<kivmsg::CodePageDecoder> page = kivmsg::codePageDecoder(
      recorded != 0 ? recorded : kivmsg::kDefaultCodePage);
  Decoder decode(index, *page);
  message.codePage = decode.activeCodePage();
  message.codePageRecorded = recorded != 0 && message.codePage == recorded;

  message.subject = decode.text("0037", record.subject);
  message.sender.name = decode.text("0C1A", record.sender.name);
  message.sender.address = decode.text("0C1F", record.sender.address);
  message.sender.addressType = decode.text("0C1E", record.sender.addressType);
  message.displayTo = decode.text("0E04", record.displayTo);
  message.displayCc = decode.text("0E03", record.displayCc);
  for (const KIVAddressData& r : record.recipients) {
    message.recipients.push_back({decode.text("3001", r.name),
                                  decode.text("3003", r.address),
                                  decode.text("3002", r.addressType)});
  }
  message.to = chooseByDisplayList(message.displayTo, message.recipients);
  message.cc = chooseByDisplayList(message.displayCc, message.recipients);
  message.messageId = decode.text("1035", record.uuid);
  message.smtpHeaders = decode.text("007D", record.smtpHeaders);
  message.textBody = decode.text("1000", record.textBody);
  message.htmlBody = decode.text("1013", record.htmlBody);
  message.rtfCompressed = std::move(record.rtfBody);
  for (KIVAttachmentData& a : record.attachments) {
    message.attachments.push_back({decode.text("3707/3704", a.fileName),
                                   decode.text("370E", a.mimeTag),
                                   std::move(a.data)});
  }
}

int openMessageFile(SSFUNCTIONS::Storage& storage, const std::string& file) {
  return kivmsg::openStorage(storage, file);
}
Message loadMessage(const std::string& file) {
  Message message;
  message.file = file;
  SSFUNCTIONS::Storage storage(file);
  message.openResult = openMessageFile(storage, file);
  if (!message.opened()) {
    message.error = openFailureReason(file, message.openResult);
    return message;
  }
  readMessage(storage, message);
  return message;
}

}  // namespace kivcli
