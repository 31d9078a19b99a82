#include "reader/warnings.h"

#include <cstdio>

namespace kivreader {
namespace {

std::string childPath(const std::string& parent, const char* prefix,
                      std::uint32_t number) {
  char name[48];
  std::snprintf(name, sizeof name, "%s%08X", prefix, number);
  return (parent == "/" ? "/" : parent + "/") + name;
}

void add(const std::string& where, const std::vector<std::string>& texts,
         std::vector<Warning>& out) {
  for (const std::string& t : texts) {
    out.push_back({where, t});
  }
}

void gather(const kivmsg::Message& m, const std::string& where,
            std::vector<Warning>& out) {
  add(where, m.warnings, out);
  // Paths are made only where there is something to say: a message may
  // have thousands of recipients and not one warning.
  for (const kivmsg::Recipient& r : m.recipients) {
    if (!r.warnings.empty()) {
      add(childPath(where, "__recip_version1.0_#", r.number), r.warnings, out);
    }
  }
  for (const kivmsg::Attachment& a : m.attachments) {
    // Empty unless its data was read (or its size taken) and met damage.
    const std::vector<std::string> data = a.data.warnings();
    if (a.warnings.empty() && data.empty() && !a.message) {
      continue;
    }
    const std::string path =
        childPath(where, "__attach_version1.0_#", a.number);
    add(path, a.warnings, out);
    add(path, data, out);
    if (a.message) {
      gather(*a.message, path + "/__substg1.0_3701000D", out);
    }
  }
}

}  // namespace

std::vector<Warning> gatherWarnings(const kivmsg::Message& message) {
  std::vector<Warning> out;
  gather(message, "/", out);
  return out;
}

}  // namespace kivreader
