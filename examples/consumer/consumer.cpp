// A program built on the installed library: opens a message from its path
// and again from its bytes in memory, and prints the subject, the sender,
// the recipients and the attachments of each, and what damage cost, each
// warning by its kind, which a program tests, and its words.
//
//   consumer FILE

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <kivmsg/message.h>
#include <kivmsg/warning.h>

namespace {

const char* typeWord(kivmsg::RecipientType type) {
  switch (type) {
    case kivmsg::RecipientType::To:
      return "to";
    case kivmsg::RecipientType::Cc:
      return "cc";
    case kivmsg::RecipientType::Bcc:
      return "bcc";
    default:
      return "recipient";
  }
}

std::string party(const kivmsg::Address& a) {
  const std::string& address =
      a.smtpAddress.empty() ? a.address : a.smtpAddress;
  return a.name + " <" + address + ">";
}

void print(const kivmsg::Message& m, const std::string& indent) {
  std::cout << indent << "subject: " << m.subject << "\n";
  std::cout << indent << "from: " << party(m.sender) << "\n";
  for (const kivmsg::Recipient& r : m.recipients) {
    std::cout << indent << typeWord(r.type) << ": " << party(r.address) << "\n";
  }
  for (const kivmsg::Attachment& a : m.attachments) {
    std::cout << indent << "attachment: " << a.fileName();
    if (a.message) {
      std::cout << " (message)\n";
      print(*a.message, indent + "  ");
      continue;
    }
    // The data as a stream, in pieces, and whole into one buffer: the two
    // must agree.
    unsigned char piece[4096];
    std::uint64_t streamed = 0;
    for (std::size_t n; (n = a.data.read(streamed, piece, sizeof piece)) > 0;) {
      streamed += n;
    }
    const kivmsg::Bytes whole = a.data.bytes();
    std::cout << " (" << whole.size() << " bytes"
              << (streamed == whole.size() ? "" : ", streamed differently")
              << ")\n";
  }
  for (const kivmsg::Warning& w : m.warnings) {
    std::cout << indent << "warning: " << kivmsg::warningKindName(w.kind)
              << ": " << w.text << "\n";
  }
}

int show(const kivmsg::LoadResult& r, const char* how) {
  if (!r.ok()) {
    std::cerr << "consumer: " << how << ": " << r.error << "\n";
    return 1;
  }
  std::cout << "from " << how << ":\n";
  print(*r.message, "  ");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: consumer FILE\n";
    return 2;
  }
  int failed = show(kivmsg::load(argv[1]), "path");

  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  failed |= show(kivmsg::loadBytes(std::move(bytes)), "bytes");
  return failed;
}
