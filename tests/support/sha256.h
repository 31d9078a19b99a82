// SHA-256 of a byte range, as lowercase hexadecimal: the digests that the
// expected results of real files are written in.

#ifndef KIVMSG_TESTS_SUPPORT_SHA256_H_
#define KIVMSG_TESTS_SUPPORT_SHA256_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivtest {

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

}  // namespace kivtest

#endif  // KIVMSG_TESTS_SUPPORT_SHA256_H_
