// Small helpers shared by the container tests: a built image opened as a
// Storage, and whole-stream reads bounded by what the chain delivers.

#ifndef KIVMSG_TESTS_CONTAINER_CONTAINER_TEST_UTIL_H_
#define KIVMSG_TESTS_CONTAINER_CONTAINER_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "container/ssfunctions.h"
#include "testing/cfb_builder.h"
#include "testing/temp_file.h"

namespace kivtest {

// The image on disk and a Storage on it, opened by the constructor.
struct OpenedImage {
  explicit OpenedImage(const Bytes& image)
      : file(image), storage(file.path), opened(storage.open()) {}
  TempFile file;
  SSFUNCTIONS::Storage storage;
  bool opened;
};

// What one read of size() bytes from position 0 delivers.
inline Bytes readWhole(SSFUNCTIONS::Storage& storage, const std::string& path) {
  SSFUNCTIONS::Stream stream(&storage, path);
  Bytes data(stream.deliverable(stream.size()));
  data.resize(stream.read(data.data(), stream.size()));
  return data;
}

// Deterministic, position-dependent bytes: a shifted block shows.
inline Bytes pattern(std::size_t n, unsigned seed = 0) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) {
    b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + i / 509) & 0xFF);
  }
  return b;
}

}  // namespace kivtest

#endif  // KIVMSG_TESTS_CONTAINER_CONTAINER_TEST_UTIL_H_
