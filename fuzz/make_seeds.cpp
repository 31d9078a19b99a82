// Writes the fixture-built seed files for the fuzz targets into a folder:
// sound files that between them use every layout the writer knows, and the
// damage cases of the robustness tests, so that mutation starts from each
// structure rather than having to find it.
//
//   make_seeds OUTDIR

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testing/cfb_builder.h"
#include "testing/damage_cases.h"
#include "testing/example_message.h"

namespace {

using kivtest::Bytes;
using kivtest::CfbBuilder;
using kivtest::prop;
using kivtest::utf16le;

const std::string kRecip = "/__recip_version1.0_#00000000";

CfbBuilder message(int major) {
  return kivrobust::sampleMessage(major);
}

// An attachment that is itself a message, with recipients and attachments.
CfbBuilder embedded() {
  CfbBuilder b = message(3);
  const std::string inner = "/__attach_version1.0_#00000001";
  const std::string object = inner + "/" + prop("3701", "000D");
  b.addStream(inner + "/" + prop("3704", "001F"), utf16le("inner.msg"))
      .addStream(object + "/" + prop("0037", "001F"), utf16le("Inner"))
      .addStream(
          object + "/__recip_version1.0_#00000000/" + prop("3001", "001F"),
          utf16le("Dan"))
      .addStream(
          object + "/__attach_version1.0_#00000000/" + prop("3701", "0102"),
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
      {"meta-table.msg",
       CfbBuilder(3)
           .addStream("/" + prop("0037", "001E"), std::string("meta"))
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
  int n = 0;
  for (const kivrobust::DamageCase& c : kivrobust::damageCases(1)) {
    if (!save(folder, "damage-" + std::to_string(n++) + ".msg", c.image)) {
      return 1;
    }
  }
  return 0;
}
