// SHA-256, as lowercase hexadecimal: the digests by which listings and the
// recorded results of real files name bytes. Fed in pieces if need be.

#ifndef KIVMSG_COMMON_SHA256_H_
#define KIVMSG_COMMON_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivcommon {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t length);
  std::string hexDigest();  // finishes; the object is spent afterwards

 private:
  void block(const unsigned char* p);
  std::uint32_t state[8];
  unsigned char pending[64];
  std::size_t pendingLength = 0;
  std::uint64_t totalLength = 0;
};

std::string sha256Hex(const void* data, std::size_t length);

}  // namespace kivcommon

#endif  // KIVMSG_COMMON_SHA256_H_
