#include "bench/measure.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "container/ssfunctions.h"
#include "extraction/kivfunctions.h"
#include "kivmsg/message.h"
#include "testhost/platform.h"

namespace kivbench {

const std::size_t kPage = 4096;

FreshBuffer freshBuffer(std::uint64_t size) {
  const std::uint64_t rounded =
      (std::max<std::uint64_t>(size, 1) + kPage - 1) / kPage * kPage;
  FreshBuffer b(static_cast<unsigned char*>(
      std::aligned_alloc(kPage, static_cast<std::size_t>(rounded))));
  if (!b) {
    throw std::bad_alloc();
  }
  return b;
}

std::uint64_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::strtoull(line.c_str() + n + 1, nullptr, 10);
    }
  }
  return 0;
}
std::uint64_t readWhole(const std::string& path, unsigned char* into,
                        std::uint64_t capacity) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  in.read(reinterpret_cast<char*>(into),
          static_cast<std::streamsize>(capacity));
  return static_cast<std::uint64_t>(in.gcount());
}

std::uint64_t fileSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size)
                                      : 0;
}

LibraryResult parseWithLibrary(const std::string& path) {
  LibraryResult r;
  KIVData record;
  SSFUNCTIONS::Storage storage(path);
  if (storage.open()) {
    visit(0, &storage, "/", record);
    translateaddresses(record);
  }
  r.fileReads = storage.storageIO->fileReads;
  r.recipients = record.recipients.size();
  r.attachments = record.attachments.size();
  for (const KIVAttachmentData& a : record.attachments) {
    r.attachmentBytes += a.data.size();
  }
  return r;
}

std::size_t loadModel(const std::string& path) {
  const kivmsg::LoadResult r = kivmsg::load(path);
  return r.ok() ? r.message->attachments.size() : 0;
}

StreamResult readStream(const std::string& path, const std::string& stream,
                        unsigned char* into, std::uint32_t capacity) {
  StreamResult r;
  SSFUNCTIONS::Storage storage(path);
  if (!storage.open()) {
    return r;
  }
  const std::uint64_t before = storage.storageIO->fileReads;
  SSFUNCTIONS::Stream s(&storage, stream);
  r.bytes = s.read(into, std::min(s.size(), capacity));
  r.fileReads = storage.storageIO->fileReads - before;
  const SSFUNCTIONS::DirEntry* e =
      storage.storageIO->directory->entry(storage.entryIndex(stream));
  if (e != nullptr) {
    const std::vector<std::uint32_t> chain =
        storage.storageIO->bigBlockTable->follow(e->start);
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (i == 0 || chain[i] != chain[i - 1] + 1) {
        ++r.runs;
      }
    }
  }
  return r;
}

std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "kivbench";
}

std::string defaultModulePath() {
  return kivhost::directoryOf(selfPath()) + "/" + kivhost::kModuleFileName;
}

std::string toolPath() {
  const std::string tool = kivhost::directoryOf(selfPath()) + "/kivmsg";
  return access(tool.c_str(), X_OK) == 0 ? tool : std::string();
}

}  // namespace kivbench
