// Base64 (RFC 4648, with padding) for the binary values of the JSON output.

#ifndef KIVMSG_COMMON_BASE64_H_
#define KIVMSG_COMMON_BASE64_H_

#include <cstddef>
#include <string>

namespace kivcommon {

std::string base64Encode(const unsigned char* data, std::size_t length);
// The same onto `out`; pieces whose lengths are multiples of 3 join into
// the encoding of the whole.
void appendBase64(std::string& out, const unsigned char* data,
                  std::size_t length);

}  // namespace kivcommon

#endif  // KIVMSG_COMMON_BASE64_H_
