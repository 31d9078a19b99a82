// Fuzz target: one input as the transport headers a message stores, read
// as the reader's view reads them (message/header_fields.h): the values of
// the address and date fields, every value and the whole input as an
// address list, dates, encoded words. Checked: no more mailboxes than the
// limit, and what is read stays in proportion to the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "message/header_fields.h"
#include "message/limits.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

// Decoding turns no byte into more than the three bytes of one character
// of the Basic Multilingual Plane (U+FFFD included), and a 4-byte UTF-8
// sequence stands for a character of no more than four.
bool proportionate(std::size_t out, std::size_t in) {
  return out <= 3 * in + 4;
}

void readList(std::string_view value) {
  const std::vector<kivmsg::Mailbox> mailboxes =
      kivmsg::parseAddressList(value);
  check(mailboxes.size() <= kivmsg::kMaxHeaderMailboxes);
  std::size_t total = 0;
  for (const kivmsg::Mailbox& m : mailboxes) {
    total += m.name.size() + m.address.size();
    (void)kivmsg::isAddrSpec(m.address);
  }
  check(proportionate(total, value.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view headers(reinterpret_cast<const char*>(data), size);
  for (const char* name : {"From", "Sender", "To", "Cc", "Bcc", "Date"}) {
    for (const std::string& value : kivmsg::headerFieldValues(headers, name)) {
      check(value.size() <= size);
      readList(value);
      (void)kivmsg::parseHeaderDate(value);
    }
  }
  readList(headers);
  (void)kivmsg::parseHeaderDate(headers);
  check(proportionate(kivmsg::decodeEncodedWords(headers).size(), size));
  (void)kivmsg::isAddrSpec(headers);
  return 0;
}
