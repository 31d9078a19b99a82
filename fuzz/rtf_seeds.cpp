// Writes the RTF bodies of the messages in a folder, decompressed, as seed
// files for fuzz_rtfhtml: mutation then starts from what real writers
// write.
//
//   rtf_seeds MSGDIR OUTDIR

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "kivmsg/message.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::fprintf(stderr, "usage: rtf_seeds MSGDIR OUTDIR\n");
    return 2;
  }
  std::error_code error;
  int written = 0;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(argv[1], error)) {
    if (entry.path().extension() != ".msg") {
      continue;
    }
    const kivmsg::LoadResult loaded = kivmsg::load(entry.path().string());
    if (!loaded.message || loaded.message->rtfCompressed.empty()) {
      continue;
    }
    const kivmsg::RtfResult rtf = loaded.message->rtf();
    if (rtf.status != kivmsg::RtfResult::Ok) {
      continue;
    }
    const fs::path out =
        fs::path(argv[2]) / (entry.path().stem().string() + ".rtf");
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(rtf.rtf.data()),
               static_cast<std::streamsize>(rtf.rtf.size()));
    if (!file) {
      std::fprintf(stderr, "rtf_seeds: cannot write %s\n", out.c_str());
      return 1;
    }
    ++written;
  }
  std::printf("rtf_seeds: %d RTF bodies\n", written);
  return 0;
}
