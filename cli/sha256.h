// SHA-256 for the stream listing, which identifies each stream's bytes by
// their digest. Fed in pieces, so a large stream need not be held whole.

#ifndef KIVMSG_CLI_SHA256_H_
#define KIVMSG_CLI_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivcli {

class Sha256 {
 public:
  Sha256();
  void update(const unsigned char* data, std::size_t length);
  // Lowercase hexadecimal. Finishes the digest: call it once.
  std::string hexDigest();

 private:
  void block(const unsigned char* p);
  std::uint32_t state[8];
  unsigned char pending[64];
  std::size_t pendingLength = 0;
  std::uint64_t totalLength = 0;
};

}  // namespace kivcli

#endif  // KIVMSG_CLI_SHA256_H_
