// Writes the fixture-built seed files for the fuzz targets into a folder:
// sound files that between them use every layout the writer knows, so that
// mutation starts from each structure rather than having to find it.
//
//   make_seeds OUTDIR

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/cfb_builder.h"
#include "tests/support/example_message.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::prop;
using kivtest::utf16le;

const std::string kRecip = "/__recip_version1.0_#00000000";
const std::string kRecip2 = "/__recip_version1.0_#00000001";
const std::string kAttach = "/__attach_version1.0_#00000000";

// A message with the streams the walk stores, at every level it stores them.
CfbBuilder message(int major) {
  CfbBuilder b(major);
  b.addStream("/" + prop("0037", "001F"), utf16le("Subject"))
      .addStream("/" + prop("0037", "001E"), std::string("Subject8\0", 9))
      .addStream("/" + prop("1000", "001F"), utf16le("Body text"))
      .addStream("/" + prop("1013", "0102"), std::string("<p>html</p>"))
      .addStream("/" + prop("1009", "0102"), Bytes(40, 0x5A))
      .addStream("/" + prop("007D", "001E"), std::string("Received: x\r\n"))
      .addStream("/" + prop("0C1A", "001F"), utf16le("Carol"))
      .addStream("/" + prop("0C1E", "001F"), utf16le("SMTP"))
      .addStream("/" + prop("0C1F", "001F"), utf16le("carol@example.org"))
      .addStream("/" + prop("0E04", "001F"), utf16le("Ann; Bob"))
      .addStream("/" + prop("0E03", "001F"), utf16le("Bob"))
      .addStream("/" + prop("0E02", "001F"), utf16le("Eve"))
      .addStream("/" + prop("1035", "001F"), utf16le("<id@example.org>"))
      .addStream("/__properties_version1.0", Bytes(32, 0))
      .addStream("/__nameid_version1.0/" + prop("00020102", ""), Bytes(16, 1))
      .addStream(kRecip + "/" + prop("3001", "001F"), utf16le("Ann"))
      .addStream(kRecip + "/" + prop("3002", "001F"), utf16le("SMTP"))
      .addStream(kRecip + "/" + prop("3003", "001F"), utf16le("ann@example.org"))
      .addStream(kRecip2 + "/" + prop("3001", "001E"), std::string("Bob"))
      .addStream(kRecip2 + "/" + prop("3003", "001E"), std::string("<bob@x>"))
      .addStream(kAttach + "/" + prop("3704", "001F"), utf16le("a.txt"))
      .addStream(kAttach + "/" + prop("370E", "001F"), utf16le("text/plain"))
      .addStream(kAttach + "/" + prop("3701", "0102"), Bytes(5000, 0x41));
  return b;
}

// An attachment that is itself a message, with recipients and attachments.
CfbBuilder embedded() {
  CfbBuilder b = message(3);
  const std::string inner = "/__attach_version1.0_#00000001";
  const std::string object = inner + "/" + prop("3701", "000D");
  b.addStream(inner + "/" + prop("3704", "001F"), utf16le("inner.msg"))
      .addStream(object + "/" + prop("0037", "001F"), utf16le("Inner"))
      .addStream(object + "/__recip_version1.0_#00000000/" + prop("3001", "001F"),
                 utf16le("Dan"))
      .addStream(object + "/__attach_version1.0_#00000000/" +
                     prop("3701", "0102"),
                 Bytes(100, 7))
      .addStream(kRecip + "/sub/" + prop("3001", "001F"), utf16le("Nested"));
  return b;
}

bool save(const std::string& folder, const std::string& name,
          const Bytes& image) {
  const std::string path = folder + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  if (!out) {
    std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
    return 2;
  }
  const std::string folder = argv[1];
  struct Seed {
    const char* name;
    Bytes image;
  };
  const Seed seeds[] = {
      {"example.msg", kivtest::exampleMessage()},
      {"message-v3.msg", message(3).build()},
      {"message-v4.msg", message(4).build()},
      {"embedded.msg", embedded().build()},
      {"interleaved.msg", message(3).interleave(true).build()},
      {"right-chain.msg", message(3)
                              .childOrder(kivtest::ChildOrder::Insertion)
                              .treeShape(kivtest::TreeShape::RightChain)
                              .build()},
      {"left-chain.msg",
       message(3).treeShape(kivtest::TreeShape::LeftChain).build()},
      {"meta-table.msg", CfbBuilder(3)
                             .addStream("/" + prop("0037", "001E"),
                                        std::string("meta"))
                             .minFatBlocks(110)
                             .build()},
      {"spare-entries.msg", message(3).extraDirectoryEntries(9).build()},
      {"empty.msg", CfbBuilder(3).build()},
  };
  for (const Seed& seed : seeds) {
    if (!save(folder, seed.name, seed.image)) {
      return 1;
    }
  }
  return 0;
}
