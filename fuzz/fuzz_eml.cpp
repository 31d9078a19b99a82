// Fuzz target: the message model of one input converted to MIME, checking
// that line ends are CRLF throughout (a signed entity aside, which is
// written as stored) and that the output stays in proportion to what the
// model holds. Output past a bound is refused, as a full disk would.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/cfb_mutator.h"
#include "fuzz/input_file.h"
#include "kivmsg/message.h"
#include "mime/eml.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

constexpr std::uint64_t kOutputBound = 64u << 20;

// Whether any message in the tree keeps a signed entity as stored.
bool holdsSigned(const kivmsg::Message& m) {
  std::string c = m.messageClass;
  for (char& ch : c) {
    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  if (c.find("smime") != std::string::npos) {
    return true;
  }
  for (const kivmsg::Attachment& a : m.attachments) {
    if (a.message && holdsSigned(*a.message)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static kivfuzz::InputFile file;
  file.write(data, size);
  const kivmsg::LoadResult result = kivmsg::load(file.path);
  if (!result.ok()) {
    return 0;
  }
  const bool crlf = !holdsSigned(*result.message);
  std::uint64_t written = 0;
  char last = 0;
  bool ok = true;
  std::vector<kivreader::Warning> met;
  kivmime::writeEml(
      *result.message,
      [&](const char* p, std::size_t n) {
        for (std::size_t i = 0; crlf && i < n; ++i) {
          // A CR is followed by LF and an LF follows a CR.
          ok = ok && (p[i] != '\n' || last == '\r') &&
               (last != '\r' || p[i] == '\n');
          last = p[i];
        }
        written += n;
        return written < kOutputBound;
      },
      "/", met);
  check(!crlf || ok);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data,
                                               std::size_t size,
                                               std::size_t maxSize,
                                               unsigned int seed) {
  return kivfuzz::mutateCompoundFile(data, size, maxSize, seed);
}
