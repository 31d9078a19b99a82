#include "message/embedded_msg.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <set>

#include "container/storage_walk.h"
#include "message/cfb_writer.h"
#include "message/child_names.h"
#include "message/tags.h"

namespace kivmsg {
namespace {

constexpr std::uint32_t kChunk = 64 * 1024;
constexpr std::uint32_t kMessageCodePageTag =
    std::uint32_t(kIdMessageCodepage) << 16 | kTypeInteger32;
constexpr std::uint32_t kReadableWritable = 6;

struct Item {
  std::string name;
  std::string fullPath;  // in the input
  std::uint32_t index;
  bool storage;
};

// Entries by the path of their storage relative to the copied root ("" for
// the root itself).
using Tree = std::map<std::string, std::vector<Item>>;

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool copyStream(SSFUNCTIONS::Storage& storage, const Item& item,
                std::uint32_t from, const CfbSink& sink) {
  SSFUNCTIONS::Stream stream(&storage, item.index, item.fullPath);
  if (stream.fail()) {
    return false;
  }
  stream.seek(from);
  std::vector<unsigned char> buffer(kChunk);
  for (;;) {
    const std::uint32_t n = stream.read(buffer.data(), kChunk);
    if (n == 0) {
      return true;
    }
    if (!sink(buffer.data(), n)) {
      return false;
    }
  }
}

std::uint32_t deliverable(SSFUNCTIONS::Storage& storage, const Item& item) {
  SSFUNCTIONS::Stream stream(&storage, item.index, item.fullPath);
  return stream.fail() ? 0 : stream.deliverable(stream.size());
}

// The top-level header's counts: what the storage holds, the next ids
// one past the highest in use.
std::vector<unsigned char> topHeader(const std::vector<Item>& children) {
  std::uint32_t counts[2] = {0, 0};
  std::uint32_t next[2] = {0, 0};
  for (const Item& child : children) {
    const ChildName name = classifyChild(child.name);
    const bool counted =
        name.kind == ChildName::Recipient || name.kind == ChildName::Attachment;
    if (child.storage && counted && name.numbered) {
      const int kind = name.kind == ChildName::Recipient ? 0 : 1;
      ++counts[kind];
      next[kind] = std::max(next[kind], name.number + 1);
    }
  }
  std::vector<unsigned char> header(kTopHeaderSize, 0);
  const std::uint32_t values[4] = {next[0], next[1], counts[0], counts[1]};
  for (int i = 0; i < 4; ++i) {
    SSFUNCTIONS::writeU32(header.data() + 8 + 4 * i, values[i]);
  }
  return header;
}

// A property stream entry (tag, flags, value) of an Integer32.
std::vector<unsigned char> integerEntry(std::uint32_t tag,
                                        std::uint32_t value) {
  std::vector<unsigned char> entry(kPropertyEntrySize, 0);
  SSFUNCTIONS::writeU32(entry.data(), tag);
  SSFUNCTIONS::writeU32(entry.data() + 4, kReadableWritable);
  SSFUNCTIONS::writeU32(entry.data() + 8, value);
  return entry;
}

// False when a stream of the copy would pass the 4 GiB a stream's size
// can say.
bool build(SSFUNCTIONS::Storage& storage, const Tree& tree,
           const std::string& at, std::uint32_t messageCodePage,
           CfbEntry& into) {
  const auto found = tree.find(at);
  if (found == tree.end()) {
    return true;
  }
  for (const Item& item : found->second) {
    CfbEntry entry;
    entry.name = item.name;
    entry.storage = item.storage;
    if (item.storage) {
      if (!build(storage, tree, at.empty() ? item.name : at + "/" + item.name,
                 0, entry)) {
        return false;
      }
    } else if (at.empty() && item.name == kPropertiesStreamName) {
      const std::uint32_t size = deliverable(storage, item);
      // The added entry goes first: a writer may pad the stream past its
      // last entry.
      std::vector<unsigned char> header = topHeader(found->second);
      if (messageCodePage != 0) {
        const std::vector<unsigned char> added =
            integerEntry(kMessageCodePageTag, messageCodePage);
        header.insert(header.end(), added.begin(), added.end());
      }
      // Added in 64 bits: the header grows the stream, and a stream within
      // a few bytes of 4 GiB would wrap round to a small size.
      const std::uint64_t copied =
          header.size() + std::uint64_t(size > kEmbeddedHeaderSize
                                            ? size - kEmbeddedHeaderSize
                                            : 0);
      if (copied > std::numeric_limits<std::uint32_t>::max()) {
        return false;
      }
      entry.size = static_cast<std::uint32_t>(copied);
      entry.fill = [&storage, item, header](const CfbSink& sink) {
        return sink(header.data(), header.size()) &&
               copyStream(storage, item, kEmbeddedHeaderSize, sink);
      };
    } else {
      entry.size = deliverable(storage, item);
      entry.fill = [&storage, item](const CfbSink& sink) {
        return copyStream(storage, item, 0, sink);
      };
    }
    into.children.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

std::string embeddedStoragePath(const std::vector<std::uint32_t>& numbers) {
  std::string path;
  for (std::uint32_t number : numbers) {
    path += "/" + objectStorageName(ChildName::Attachment, number) + "/" +
            kEmbeddedMessageStorageName;
  }
  return path;
}

std::uint32_t codePageToRecord(const Message& message) {
  return message.codePageSource == CodePageSource::Parent &&
                 message.properties.find(kMessageCodePageTag >> 16) == nullptr
             ? message.codePage
             : 0;
}

int writeEmbeddedMsg(SSFUNCTIONS::Storage& storage, const std::string& path,
                     int fd, std::uint32_t messageCodePage) {
  const std::uint32_t root = storage.entryIndex(path);
  const SSFUNCTIONS::DirEntry* rootEntry =
      root == SSFUNCTIONS::DirTree::End ? nullptr : storage.entryAt(root);
  if (!rootEntry || !rootEntry->dir) {
    return ENOENT;
  }
  const std::string inside = path + "/";
  const std::string nameMap = std::string("/") + kNameIdStorageName;
  Tree tree;
  Tree outerNames;
  std::set<std::string> seen;  // a name shadowed by a later one is copied once
  SSFUNCTIONS::walkStorages(storage, [&](const SSFUNCTIONS::WalkEntry& e) {
    Tree* into = nullptr;
    std::string relative;
    if (startsWith(e.fullPath, inside)) {
      into = &tree;
      relative = e.fullPath.substr(inside.size());
    } else if (e.fullPath == nameMap || startsWith(e.fullPath, nameMap + "/")) {
      into = &outerNames;
      relative = e.fullPath.substr(1);
    } else {
      // On the way down to the embedded message, or elsewhere.
      return e.storage && startsWith(inside, e.fullPath + "/");
    }
    if (e.resolved == SSFUNCTIONS::DirTree::End || e.name.empty() ||
        e.name.size() > 31 ||
        !seen.insert((into == &tree ? "m" : "n") + relative).second) {
      return false;
    }
    const std::size_t slash = relative.rfind('/');
    const std::string parent =
        slash == std::string::npos ? "" : relative.substr(0, slash);
    (*into)[parent].push_back(Item{e.name, e.fullPath, e.resolved, e.storage});
    return e.storage;
  });
  // The embedded message's named properties are in the outer map, unless
  // the storage brings its own.
  if (!seen.count(std::string("m") + kNameIdStorageName)) {
    for (auto& [parent, items] : outerNames) {
      auto& list = tree[parent];
      list.insert(list.end(), items.begin(), items.end());
    }
  }
  CfbEntry top;
  top.storage = true;
  if (!build(storage, tree, "", messageCodePage, top)) {
    return EFBIG;
  }
  return writeCfb(top, fd);
}

}  // namespace kivmsg
