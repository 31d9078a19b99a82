#include "cli/eml.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <dlfcn.h>
#include <unistd.h>

#include "cli/filenames.h"
#include "cli/input_file.h"
#include "message/ascii.h"
#include "mime/eml_module.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVMSG_ASAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define KIVMSG_ASAN 1
#endif

#ifdef KIVMSG_ASAN
// The sanitizers' runtime (LLVM before 17, GCC before 14) takes some blocks
// of dynamic TLS, which the loaded module and GLib under it have, for an old
// glibc's and reads a range that is none: LeakSanitizer's scan at exit then
// crashes. Unintercepted, those blocks are not scanned (nothing is kept in
// them at exit). ASAN_OPTIONS still overrides it.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
#endif

namespace kivcli {
namespace {

// GMime writes in small pieces (a header, a line of base64): they are
// gathered into writes of this size.
constexpr std::size_t kFileBufferBytes = 64 * 1024;

// A file descriptor as a sink for MIME, buffered; remembers the first
// failed write's errno.
class FileSink {
 public:
  explicit FileSink(int fileDescriptor) : fd(fileDescriptor) {
    buffer.reserve(kFileBufferBytes);
  }

  bool write(const char* bytes, std::size_t length) {
    if (buffer.size() + length > kFileBufferBytes && !flush()) {
      return false;
    }
    if (length >= kFileBufferBytes) {
      return writeAll(bytes, length);
    }
    buffer.append(bytes, length);
    return true;
  }

  bool flush() {
    const bool ok = writeAll(buffer.data(), buffer.size());
    buffer.clear();
    return ok;
  }

  int error = 0;

 private:
  bool writeAll(const char* bytes, std::size_t length) {
    while (length > 0 && error == 0) {
      const ssize_t n = ::write(fd, bytes, length);
      if (n < 0) {
        if (errno != EINTR) {
          error = errno;
        }
        continue;
      }
      bytes += n;
      length -= static_cast<std::size_t>(n);
    }
    return error == 0;
  }

  int fd;
  std::string buffer;
};

// The module's path: KIVMSG_EML_MODULE from the running program's folder,
// the same in the build tree as where the tool is installed.
bool modulePath(std::string& path, std::string& error) {
  std::error_code failed;
  const std::filesystem::path self =
      std::filesystem::read_symlink("/proc/self/exe", failed);
  if (failed) {
    error =
        "cannot find the running program (/proc/self/exe): " + failed.message();
    return false;
  }
  path = (self.parent_path() / KIVMSG_EML_MODULE).lexically_normal().string();
  return true;
}

struct LoadedModule {
  const kivmime::EmlModule* module = nullptr;
  std::string error;
};

LoadedModule loadModule() {
  LoadedModule loaded;
  std::string path;
  if (!modulePath(path, loaded.error)) {
    return loaded;
  }
  const std::string cannot = "cannot load the MIME conversion: " + path + ": ";
  // Local: the module's copies of the model's code and GMime's symbols stay
  // its own. Kept open for good once taken: GMime keeps state until exit.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The loader's words mostly begin with the path already.
    const char* why = ::dlerror();
    const std::string words = why != nullptr ? why : "unknown error";
    loaded.error = words.rfind(path + ": ", 0) == 0
                       ? "cannot load the MIME conversion: " + words
                       : cannot + words;
    return loaded;
  }
  using Entry = const kivmime::EmlModule* (*)();
  const auto entry =
      reinterpret_cast<Entry>(::dlsym(handle, KIVMIME_EML_MODULE_ENTRY));
  const kivmime::EmlModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->writeEml == nullptr) {
    loaded.error = cannot + "it has no " KIVMIME_EML_MODULE_ENTRY;
  } else if (module->version == nullptr ||
             std::strcmp(module->version, KIVMSG_VERSION) != 0) {
    loaded.error = cannot + "it is of another version than the tool's (" +
                   KIVMSG_VERSION + ")";
  } else {
    loaded.module = module;
    return loaded;
  }
  ::dlclose(handle);
  return loaded;
}

const LoadedModule& emlModule() {
  static const LoadedModule loaded = loadModule();
  return loaded;
}

}  // namespace

bool loadEmlModule(std::string& error) {
  const LoadedModule& loaded = emlModule();
  error = loaded.error;
  return loaded.module != nullptr;
}

bool writeEmlTo(const kivmsg::Message& message, Output& out,
                std::vector<kivreader::Warning>& met,
                const kivmime::EmlOptions& options) {
  const kivmime::EmlModule* module = emlModule().module;
  if (module == nullptr) {
    return false;
  }
  const kivmime::MimeSink sink = [&](const char* bytes, std::size_t n) {
    return out.write(std::string_view(bytes, n));
  };
  return module->writeEml(message, sink, "/", met, options) && !out.failed();
}

AttachmentWriter::Written writeEmlFile(AttachmentWriter& writer,
                                       const std::string& safeName,
                                       const kivmsg::Message& message,
                                       const std::string& where,
                                       std::vector<kivreader::Warning>& met,
                                       const kivmime::EmlOptions& options) {
  const LoadedModule& loaded = emlModule();
  if (loaded.module == nullptr) {
    return {false, safeName, loaded.error};
  }
  return writer.writeWith(safeName, [&](int fd) {
    FileSink file(fd);
    const kivmime::MimeSink sink = [&](const char* bytes, std::size_t n) {
      return file.write(bytes, n);
    };
    const bool written =
        loaded.module->writeEml(message, sink, where, met, options) &&
        file.flush();
    // The sink says why it failed; GMime refusing a piece of its own
    // cannot happen with these streams, but must not pass for success.
    return written ? 0 : file.error != 0 ? file.error : EIO;
  });
}

std::string emlFileName(const std::string& file, std::uint32_t position) {
  std::string stem = inputBaseName(file);
  if (kivmsg::endsWithIgnoringAsciiCase(stem, ".msg")) {
    stem.erase(stem.size() - 4);
  }
  // "..msg" would otherwise become a name that is all extension.
  stem.erase(0, std::min(stem.size(), stem.find_first_not_of(". ")));
  return safeFileName(stem.empty() ? stem : stem + ".eml", position,
                      "message/rfc822");
}

}  // namespace kivcli
