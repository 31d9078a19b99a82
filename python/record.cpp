#include "python/record.h"

#include <new>
#include <utility>

#include "cli/message.h"
#include "cli/render.h"

namespace kivpy {
namespace {

std::string line(const kivcli::Message& message, bool withData) {
  kivcli::JsonOptions options;
  options.withData = withData;
  return kivcli::jsonLine(kivcli::messageJson(message, options));
}

// As the tool reports a job that ran out of memory: the file's error
// object, not an exception that loses the rest of a batch.
template <typename Make>
std::string orOutOfMemory(const std::string& name, Make&& make) {
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return failureRecord(name, "OutOfMemory", "out of memory");
  }
}

}  // namespace

std::string recordOfFile(const std::string& path, const std::string& name,
                         bool withData) {
  return orOutOfMemory(name, [&] {
    kivcli::Message message = kivcli::loadMessage(path);
    message.file = name;
    return line(message, withData);
  });
}

std::string recordOfBytes(const char* data, std::size_t size,
                          const std::string& name, bool withData) {
  return orOutOfMemory(name, [&] {
    kivcli::Message message;
    message.file = name;
    SSFUNCTIONS::Storage storage(
        SSFUNCTIONS::MemoryFile{std::string(data, size)});
    if (storage.open()) {
      kivcli::readMessage(storage, message);
    } else {
      message.openResult = storage.result();
      // Bytes in memory name no file to look at for the reason.
      if (message.openResult == SSFUNCTIONS::Storage::Success ||
          message.openResult == SSFUNCTIONS::Storage::CannotOpen) {
        message.openResult = SSFUNCTIONS::Storage::CannotOpen;
        message.error = "cannot open (CannotOpen)";
      } else {
        message.error = kivcli::openFailureReason(name, message.openResult);
      }
    }
    return line(message, withData);
  });
}

std::string failureRecord(const std::string& name, const std::string& code,
                          const std::string& message) {
  return kivcli::jsonLine(kivcli::failureJson(name, code, message));
}

int recordSchema() {
  return kivcli::kJsonSchemaVersion;
}

}  // namespace kivpy
