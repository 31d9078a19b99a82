#include "bench/workloads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <dirent.h>
#include <sys/stat.h>

#include "testing/cfb_builder.h"

namespace kivbench {

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::prop;
using kivtest::utf16le;

std::string numbered(const char* prefix, std::uint32_t i) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%08X", prefix, i);
  return name;
}

// Bytes that no compressing file system or zero-page trick can shortcut.
Bytes noise(std::size_t size, std::uint64_t seed) {
  Bytes out(size);
  std::uint64_t x = seed | 1;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&out[i], &x, 8);
  }
  for (; i < size; ++i) {
    out[i] = static_cast<unsigned char>(x >> (8 * (i % 8)));
  }
  return out;
}

// The streams a typical message root holds besides its lists.
void addMessageStreams(CfbBuilder& b, const std::string& subject) {
  b.addStream("/" + prop("0037", "001F"), utf16le(subject));
  b.addStream("/" + prop("1000", "001F"),
              utf16le("Hello,\r\n\r\nplease find the figures attached.\r\n"));
  b.addStream("/" + prop("007D", "001F"),
              utf16le("Received: from mail.example.org\r\n"
                      "Message-ID: <bench@example.org>\r\n"));
  b.addStream("/" + prop("0C1A", "001F"), utf16le("Carol Sender"));
  b.addStream("/" + prop("0C1E", "001F"), utf16le("SMTP"));
  b.addStream("/" + prop("0C1F", "001F"), utf16le("carol@example.org"));
  b.addStream("/" + prop("1035", "001F"), utf16le("<bench@example.org>"));
  b.addStorage("/__nameid_version1.0");
  b.addStream("/__nameid_version1.0/" + prop("0002", "0102"), Bytes(16, 0));
}

// A recipient of the To list: its name, address type and address, and its
// type (0C15, To) in its property stream, as the model reads them.
void addRecipient(CfbBuilder& b, std::uint32_t i, const std::string& name) {
  const std::string storage = "/" + recipientStorage(i) + "/";
  Bytes properties(8 + 16, 0);  // an 8-byte header, then one entry
  const unsigned char entry[] = {0x03, 0x00, 0x15, 0x0C,   // 0C15, Integer32
                                 0x06, 0x00, 0x00, 0x00,   // readable, writable
                                 0x01, 0x00, 0x00, 0x00};  // To
  std::copy(std::begin(entry), std::end(entry), properties.begin() + 8);
  b.addStream(storage + "__properties_version1.0", properties);
  b.addStream(storage + prop("3001", "001F"), utf16le(name));
  b.addStream(storage + prop("3002", "001F"), utf16le("SMTP"));
  char address[64];
  std::snprintf(address, sizeof address, "person%06u@example.org", i);
  b.addStream(storage + prop("3003", "001F"), utf16le(address));
}

void addAttachment(CfbBuilder& b, std::uint32_t i, const Bytes& data) {
  const std::string storage = "/" + attachmentStorage(i) + "/";
  char fileName[64];
  std::snprintf(fileName, sizeof fileName, "figures-%06u.bin", i);
  b.addStream(storage + prop("3704", "001F"), utf16le(fileName));
  b.addStream(storage + prop("370E", "001F"),
              utf16le("application/octet-stream"));
  b.addStream(storage + prop("3701", "0102"), data);
}

// With `reuse`, a file left by an earlier run with --dir is taken as it is.
bool present(const std::string& path, bool reuse, std::uint64_t* size) {
  struct stat st;
  if (!reuse || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return false;
  }
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::uint64_t writeFile(const std::string& path, const Bytes& image) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
  return image.size();
}

// B1/B2: one attachment of kBigAttachmentBytes.
Workload bigAttachment(const std::string& folder, const char* name, int version,
                       bool reuse) {
  Workload w;
  w.kind = Workload::BigAttachment;
  w.name = name;
  w.title = "300 MiB attachment, v" + std::to_string(version) +
            (version == 3 ? " (512 B blocks, meta table)" : " (4 KiB blocks)");
  w.entries = 1;
  w.attachmentStream = "/" + attachmentStorage(0) + "/" + prop("3701", "0102");
  w.files.push_back(folder + "/" + w.name + ".msg");
  if (present(w.files.back(), reuse, &w.bytes)) {
    return w;
  }
  Bytes image;
  {
    CfbBuilder b(version);
    addMessageStreams(b, "Quarterly figures");
    addRecipient(b, 0, "Ann Reader");
    b.addStream("/" + prop("0E04", "001F"), utf16le("Ann Reader"));
    // The builder keeps its own copy: drop ours before it lays out a third.
    addAttachment(b, 0, noise(kBigAttachmentBytes, 0x5EED0000u + version));
    image = b.build();
  }
  w.bytes = writeFile(w.files.back(), image);
  return w;
}

// B3/B4: `count` recipients, all named in the To list, every second one
// also in the Cc list.
Workload recipients(const std::string& folder, const char* name,
                    std::uint32_t count, bool reuse) {
  Workload w;
  w.kind = Workload::Recipients;
  w.name = name;
  w.title = std::to_string(count) + " recipients, named in the display lists";
  w.entries = count;
  w.files.push_back(folder + "/" + w.name + ".msg");
  if (present(w.files.back(), reuse, &w.bytes)) {
    return w;
  }
  CfbBuilder b(3);
  addMessageStreams(b, "To everyone");
  std::string to;
  std::string cc;
  for (std::uint32_t i = 0; i < count; ++i) {
    char person[64];
    std::snprintf(person, sizeof person, "Person %06u", i);
    addRecipient(b, i, person);
    to += (i == 0 ? "" : "; ") + std::string(person);
    if (i % 2 == 1) {
      cc += (cc.empty() ? "" : "; ") + std::string(person);
    }
  }
  b.addStream("/" + prop("0E04", "001F"), utf16le(to));
  b.addStream("/" + prop("0E03", "001F"), utf16le(cc));
  w.bytes = writeFile(w.files.back(), b.build());
  return w;
}

// B5/B6: `count` attachments of 2-6 KiB, so that some live in small blocks
// and some in big ones.
Workload attachments(const std::string& folder, const char* name,
                     std::uint32_t count, bool reuse) {
  Workload w;
  w.kind = Workload::Attachments;
  w.name = name;
  w.title = std::to_string(count) + " attachments of 2-6 KiB";
  w.entries = count;
  w.files.push_back(folder + "/" + w.name + ".msg");
  if (present(w.files.back(), reuse, &w.bytes)) {
    return w;
  }
  CfbBuilder b(3);
  addMessageStreams(b, "Many small files");
  addRecipient(b, 0, "Ann Reader");
  b.addStream("/" + prop("0E04", "001F"), utf16le("Ann Reader"));
  for (std::uint32_t i = 0; i < count; ++i) {
    addAttachment(b, i, noise(2048 + (std::size_t(i) * 997) % 4096, i + 1));
  }
  w.bytes = writeFile(w.files.back(), b.build());
  return w;
}

}  // namespace

std::string attachmentStorage(std::uint32_t i) {
  return numbered("__attach_version1.0_#", i);
}

std::string recipientStorage(std::uint32_t i) {
  return numbered("__recip_version1.0_#", i);
}

std::vector<Workload> writeWorkloads(
    const std::string& folder,
    const std::function<bool(const std::string&)>& wanted, bool reuse) {
  std::vector<Workload> all;
  if (wanted("B1")) {
    all.push_back(bigAttachment(folder, "B1", 3, reuse));
  }
  if (wanted("B2")) {
    all.push_back(bigAttachment(folder, "B2", 4, reuse));
  }
  if (wanted("B3")) {
    all.push_back(recipients(folder, "B3", 10000, reuse));
  }
  if (wanted("B4")) {
    all.push_back(recipients(folder, "B4", 100000, reuse));
  }
  if (wanted("B5")) {
    all.push_back(attachments(folder, "B5", 2000, reuse));
  }
  if (wanted("B6")) {
    all.push_back(attachments(folder, "B6", 20000, reuse));
  }
  return all;
}

Workload corpusWorkload(const std::string& folder) {
  Workload w;
  w.kind = Workload::Corpus;
  w.name = "B7";
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) {
    return w;
  }
  std::vector<std::string> names;
  while (const dirent* d = readdir(dir)) {
    const std::string n = d->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".msg") == 0) {
      names.push_back(n);
    }
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string path = folder + "/" + n;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      w.files.push_back(path);
      w.bytes += static_cast<std::uint64_t>(st.st_size);
    }
  }
  w.title = std::to_string(w.files.size()) + " real messages, one process";
  return w;
}

}  // namespace kivbench
