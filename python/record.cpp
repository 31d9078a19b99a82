#include "python/record.h"

#include <new>
#include <utility>

#include "reader/message_json.h"

namespace kivpy {
namespace {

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

std::string loadedRecord(const std::string& name, kivmsg::LoadResult loaded,
                         bool withData) {
  if (!loaded.ok()) {
    return failureRecord(name, kivmsg::resultName(loaded.result), loaded.error);
  }
  return recordOfMessage(name, *loaded.message, withData);
}

}  // namespace

std::string recordOfFile(const std::string& path, const std::string& name,
                         bool withData) {
  return orOutOfMemory(
      name, [&] { return loadedRecord(name, kivmsg::load(path), withData); });
}

std::string recordOfBytes(const char* data, std::size_t size,
                          const std::string& name, bool withData) {
  return orOutOfMemory(name, [&] {
    return loadedRecord(name, kivmsg::loadBytes(std::string(data, size)),
                        withData);
  });
}

std::string recordOfMessage(const std::string& name,
                            const kivmsg::Message& message, bool withData) {
  return orOutOfMemory(name, [&] {
    kivreader::JsonOptions options;
    options.withData = withData;
    return kivreader::fileJsonLine(name, message, options);
  });
}

std::string failureRecord(const std::string& name, const std::string& code,
                          const std::string& message) {
  return kivreader::failureJsonLine(name, code, message);
}

int recordSchema() {
  return kivreader::kJsonSchemaVersion;
}

}  // namespace kivpy
