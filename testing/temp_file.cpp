#include "testing/temp_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kivtest {

namespace {

// Random bits and a counter: processes differ by the former, files of one
// process by the latter; an existing name is never reused.
std::string freshPath() {
  static std::atomic<unsigned> counter{0};
  static const unsigned long long seed =
      (static_cast<unsigned long long>(std::random_device{}()) << 32) ^
      static_cast<unsigned long long>(
          std::chrono::steady_clock::now().time_since_epoch().count());
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  for (;;) {
    const std::string name = "kivtest-" + std::to_string(seed) + "-" +
                             std::to_string(counter++) + ".bin";
    const std::filesystem::path candidate = dir / name;
    std::error_code ec;
    if (!std::filesystem::exists(candidate, ec))
      return candidate.string();
  }
}

}  // namespace

TempFile::TempFile() : path(freshPath()) {}

TempFile::TempFile(const std::vector<unsigned char>& image)
    : path(freshPath()) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out)
    throw std::runtime_error("cannot write temporary file " + path);
}

TempFile::~TempFile() {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

}  // namespace kivtest
