#include "reader/warnings.h"

#include "message/child_names.h"
#include "message/tags.h"

namespace kivreader {
namespace {

using kivmsg::ChildName;

std::string childPath(const std::string& parent, ChildName::Kind kind,
                      std::uint32_t number) {
  return (parent == "/" ? "/" : parent + "/") +
         kivmsg::objectStorageName(kind, number);
}

// Walks the messages in the order outputs make them; `next` is the first
// of `met` not yet placed.
void gather(const kivmsg::Message& m, const std::string& where,
            const std::vector<Warning>& met, std::size_t& next,
            std::vector<Warning>& out) {
  addWarnings(where, m.warnings, out);
  for (; next < met.size() && met[next].where == where; ++next) {
    out.push_back(met[next]);
  }
  // Paths are made only where there is something to say: a message may
  // have thousands of recipients and not one warning.
  for (const kivmsg::Recipient& r : m.recipients) {
    if (!r.warnings.empty()) {
      addWarnings(recipientPath(where, r), r.warnings, out);
    }
  }
  for (const kivmsg::Attachment& a : m.attachments) {
    // Empty unless its data was read (or its size taken) and met damage.
    const std::vector<kivmsg::Warning> data = a.data.warnings();
    if (a.warnings.empty() && data.empty() && !a.message) {
      continue;
    }
    const std::string path = attachmentPath(where, a);
    addWarnings(path, a.warnings, out);
    addWarnings(path, data, out);
    if (a.message) {
      gather(*a.message, embeddedPath(where, a), met, next, out);
    }
  }
}

}  // namespace

std::string recipientPath(const std::string& parent,
                          const kivmsg::Recipient& recipient) {
  return childPath(parent, ChildName::Recipient, recipient.number);
}

std::string attachmentPath(const std::string& parent,
                           const kivmsg::Attachment& attachment) {
  return childPath(parent, ChildName::Attachment, attachment.number);
}

std::string embeddedPath(const std::string& parent,
                         const kivmsg::Attachment& attachment) {
  return attachmentPath(parent, attachment) + "/" +
         kivmsg::kEmbeddedMessageStorageName;
}

void addWarnings(const std::string& where,
                 const std::vector<kivmsg::Warning>& warnings,
                 std::vector<Warning>& out) {
  for (const kivmsg::Warning& w : warnings) {
    out.push_back({w.kind, where, w.text});
  }
}

std::vector<Warning> gatherWarnings(const kivmsg::Message& message,
                                    const std::vector<Warning>& met,
                                    const std::string& where) {
  std::vector<Warning> out;
  std::size_t next = 0;
  gather(message, where, met, next, out);
  // Any met outside the walk's order still count.
  out.insert(out.end(), met.begin() + next, met.end());
  return out;
}

}  // namespace kivreader
