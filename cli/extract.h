// Writes attachments into one folder and nowhere else. Names are made safe
// first (filenames.h); files are then created relative to the open folder,
// never through a link, and never over an existing file unless asked. Each
// is written under a temporary name and renamed to its own when whole.

#ifndef KIVMSG_CLI_EXTRACT_H_
#define KIVMSG_CLI_EXTRACT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kivmsg/message.h"

namespace kivcli {

class AttachmentWriter {
 public:
  // The folder is created (with its parents) when missing. `replace` puts
  // attachments in place of existing files and links of the same name.
  AttachmentWriter(std::string folderPath, bool replace);
  ~AttachmentWriter();
  AttachmentWriter(const AttachmentWriter&) = delete;
  AttachmentWriter& operator=(const AttachmentWriter&) = delete;

  // False with `error` set when the folder cannot be made or opened.
  bool open(std::string& error);

  struct Written {
    bool ok = false;
    std::string path;   // the folder joined with the name used
    std::string error;  // why nothing was written
  };
  // Writes `data` under `safeName` (from safeFileName), numbered when an
  // earlier attachment of this run took that name already.
  Written write(const std::string& safeName,
                const std::vector<unsigned char>& data);
  Written write(const std::string& safeName, std::string_view data);
  // Streams the data as it is read, in constant memory.
  Written write(const std::string& safeName,
                const kivmsg::AttachmentData& data);
  // The same for bytes that `fill` writes to `fd` as it makes them (in
  // constant memory): it returns 0, or the errno of the failed write.
  Written writeWith(const std::string& safeName,
                    const std::function<int(int fd)>& fill);

  // A folder inside this one for `safeName`, numbered as files are, made
  // when missing (an existing folder is used, a link never followed), with
  // the same rules for what is written into it. Null with `error` set, and
  // `path` the folder meant, when it cannot be made.
  std::unique_ptr<AttachmentWriter> subfolder(const std::string& safeName,
                                              std::string& path,
                                              std::string& error);

 private:
  std::string nameFor(const std::string& safeName);

  std::string folder;
  bool force;
  int folderFd = -1;
  // Names taken in this run, in lower case: a folder on a file system that
  // ignores case must not get two attachments under one name either.
  std::set<std::string> taken;
  std::uint32_t temporaries = 0;
};

}  // namespace kivcli

#endif  // KIVMSG_CLI_EXTRACT_H_
