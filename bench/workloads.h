// The benchmark workloads: message files written once into a folder by the
// fixture writer, so that every case and every child process reads the same
// bytes from the page cache. Nothing here is committed; the folder is the
// caller's to remove.

#ifndef KIVMSG_BENCH_WORKLOADS_H_
#define KIVMSG_BENCH_WORKLOADS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kivbench {

// The big attachment of B1 and B2.
constexpr std::uint32_t kBigAttachmentBytes = 300u << 20;

struct Workload {
  // What the workload is made of, which decides its cases and targets.
  enum Kind { BigAttachment, Recipients, Attachments, Corpus };
  Kind kind = Corpus;
  std::string name;   // "B1" ... "B7"
  std::string title;  // what it holds, for the table
  std::vector<std::string> files;
  std::uint64_t bytes = 0;    // of all files
  std::uint64_t entries = 0;  // recipients or attachments; 0 when neither
  // For B1/B2: the path of the attachment's data stream.
  std::string attachmentStream;
};

// The attachment storage of position `i`, as the message format names it.
std::string attachmentStorage(std::uint32_t i);
std::string recipientStorage(std::uint32_t i);

// Writes those of B1-B6 that `wanted` names into `folder` (which must
// exist) and describes them. Each file is built in memory and written
// before the next is made, so the peak is about twice the largest file.
// With `reuse`, files already in `folder` are taken as they are.
std::vector<Workload> writeWorkloads(
    const std::string& folder,
    const std::function<bool(const std::string&)>& wanted, bool reuse);

// B7: the .msg files of `folder`, in name order; empty when there are none.
Workload corpusWorkload(const std::string& folder);

}  // namespace kivbench

#endif  // KIVMSG_BENCH_WORKLOADS_H_
