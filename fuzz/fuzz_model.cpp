// Fuzz target: the message model, loaded from one input and then used the
// way a reader uses it (every property named and its times written, the RTF
// body decompressed, attachment data read whole and in pieces), checking
// the bounds the model keeps: what it keeps of values stays in proportion
// to the file, embedded messages stop at the depth limit, recipients and
// attachments come in storage-number order, and data read in pieces is
// the data read whole.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/cfb_mutator.h"
#include "fuzz/input_file.h"
#include "kivmsg/message.h"
#include "message/limits.h"

namespace {

void check(bool holds) {
  if (!holds) {
    std::abort();
  }
}

struct Walk {
  std::uint64_t fileSize = 0;
  std::uint64_t kept = 0;
  // Data bytes read so far: storages may share chains, so reading every
  // attachment could cost its count times the file; past a few times the
  // file the rest is left unread.
  std::uint64_t dataRead = 0;
};

void useProperties(const kivmsg::PropertyList& list, Walk& walk) {
  std::uint32_t previous = 0;
  for (const kivmsg::Property& p : list.items) {
    check(p.tag() >= previous);
    previous = p.tag();
    walk.kept += p.text.size() + p.bytes.size();
    (void)kivmsg::canonicalName(p.id, p.type);
    (void)kivmsg::typeName(p.type);
    if (p.type == kivmsg::kTypeTime) {
      check(!kivmsg::formatTime(p.integer).empty());
    } else if (p.type == kivmsg::kTypeFloatingTime) {
      (void)kivmsg::formatFloatingTime(p.real);
    }
    for (const kivmsg::Property& v : p.values) {
      check(v.type == (p.type & ~kivmsg::kTypeMultiple));
      walk.kept += v.text.size() + v.bytes.size();
    }
  }
}

template <typename T>
void checkOrder(const std::vector<T>& list) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    // Storages without a number sort last, with number 0.
    check(list[i - 1].number <= list[i].number || list[i].number == 0);
  }
}

void useMessage(const kivmsg::Message& m, std::uint32_t depth, Walk& walk) {
  check(depth <= kivmsg::kMaxEmbeddedDepth);
  useProperties(m.properties, walk);
  walk.kept += m.subject.size() + m.textBody.size() + m.htmlBody.size();
  if (!m.rtfCompressed.empty()) {
    const kivmsg::RtfResult rtf = m.rtf();
    (void)kivmsg::describe(rtf.status);
  }
  checkOrder(m.recipients);
  checkOrder(m.attachments);
  for (const kivmsg::Recipient& r : m.recipients) {
    useProperties(r.properties, walk);
  }
  for (const kivmsg::Attachment& a : m.attachments) {
    useProperties(a.properties, walk);
    const std::uint32_t size = a.data.size();
    check(size <= a.data.declaredSize());
    if (a.data.present() && walk.dataRead < 4 * walk.fileSize) {
      walk.dataRead += size;
      const kivmsg::Bytes whole = a.data.bytes();
      check(whole.size() == size);
      kivmsg::Bytes pieces;
      unsigned char buffer[1000];
      std::uint64_t at = 0;
      for (std::size_t got; (got = a.data.read(at, buffer, sizeof buffer)) > 0;
           at += got) {
        pieces.insert(pieces.end(), buffer, buffer + got);
      }
      check(pieces == whole);
    }
    if (a.message) {
      useMessage(*a.message, depth + 1, walk);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static kivfuzz::InputFile file;
  file.write(data, size);
  const kivmsg::LoadResult result = kivmsg::load(file.path);
  if (!result.ok()) {
    check(result.message == nullptr && !result.error.empty());
    return 0;
  }
  Walk walk;
  walk.fileSize = size;
  useMessage(*result.message, 0, walk);
  // UTF-8 takes at most three bytes for each byte of 8-bit text.
  check(walk.kept <= 3 * std::uint64_t(size) + 4096);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data,
                                               std::size_t size,
                                               std::size_t maxSize,
                                               unsigned int seed) {
  return kivfuzz::mutateCompoundFile(data, size, maxSize, seed);
}
