/*
 * Tells what a storage's child is from its name alone, and builds the names of recipient and
 * attachment storages. `classifyChild` uses the third character to pick the one candidate,
 * compares the name with it, and has `parseHex` read the numbers that follow; a name that fits
 * nothing keeps the default kind of `ChildName`.
 */
#include "message/child_names.h"

#include <cstdio>

#include "message/ascii.h"
#include "message/tags.h"

namespace kivmsg {

// A changed constant that broke the dispatch on this character stops the build here.
static_assert(kPropertiesStreamName[2] == 'p' && kNameIdStorageName[2] == 'n' &&
                  kPropertyStreamPrefix[2] == 's' &&
                  kRecipientStoragePrefix[2] == 'r' &&
                  kAttachmentStoragePrefix[2] == 'a',
              "classifyChild tells the names apart by their third character");

namespace {

// Each hex digit of `text`, either case; false for anything else.
bool parseHex(std::string_view text, std::uint32_t& out) {
  // Callers pass 8 digits, which fill the 32 bits exactly. `out` is written only on success.
  std::uint32_t value = 0;
  for (char c : text) {
    const int digit = hexDigitValue(c);
    if (digit < 0) {
      return false;
    }
    value = value << 4 | std::uint32_t(digit);
  }
  out = value;
  return true;
}

// `substr` stops at the end of a shorter `s`, which then compares unequal.
bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

ChildName classifyChild(std::string_view name) {
  ChildName result;
  const std::size_t prefix = sizeof kPropertyStreamPrefix - 1;
  // Every name of the format begins "__" and differs from the others in
  // its third character: one look there rules out all but one of them (a
  // load classifies every child of every storage).
  const char third =
      name.size() > 2 && name[0] == '_' && name[1] == '_' ? name[2] : '\0';
  if (third == 'p' && name == kPropertiesStreamName) {
    result.kind = ChildName::PropertiesStream;
  } else if (third == 'n' && name == kNameIdStorageName) {
    result.kind = ChildName::NameId;
  } else if (third == 's' && startsWith(name, kPropertyStreamPrefix) &&
             (name.size() == prefix + 8 ||
              (name.size() == prefix + 17 && name[prefix + 8] == '-'))) {
    // Id in the upper half, type in the lower: "3701000D" gives id 0x3701 and type 0x000D.
    std::uint32_t tag;
    if (!parseHex(name.substr(prefix, 8), tag)) {
      return result;
    }
    result.id = static_cast<std::uint16_t>(tag >> 16);
    result.type = static_cast<std::uint16_t>(tag);
    result.kind = ChildName::Property;
    // 17 is 8 digits, a hyphen and 8 more digits. If the second number is malformed the kind is
    // still `Value`, with `numbered` false.
    if (name.size() == prefix + 17) {
      result.kind = ChildName::Value;
      result.numbered = parseHex(name.substr(prefix + 9, 8), result.number);
    }
  } else if ((third == 'r' && startsWith(name, kRecipientStoragePrefix)) ||
             (third == 'a' && startsWith(name, kAttachmentStoragePrefix))) {
    const bool recipient = startsWith(name, kRecipientStoragePrefix);
    result.kind = recipient ? ChildName::Recipient : ChildName::Attachment;
    const std::size_t digits = recipient ? sizeof kRecipientStoragePrefix - 1
                                         : sizeof kAttachmentStoragePrefix - 1;
    // The prefix alone settles the kind; without exactly 8 hex digits after it the storage merely
    // counts as unnumbered.
    result.numbered = name.size() == digits + 8 &&
                      parseHex(name.substr(digits), result.number);
  }
  return result;
}

// Any kind but `Recipient` gets the attachment prefix. Number 10 becomes "0000000A", which
// `classifyChild` reads back as 10.
std::string objectStorageName(ChildName::Kind kind, std::uint32_t number) {
  char digits[9];
  std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(number));
  return (kind == ChildName::Recipient ? kRecipientStoragePrefix
                                       : kAttachmentStoragePrefix) +
         std::string(digits);
}

}  // namespace kivmsg
