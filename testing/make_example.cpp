// Writes the bundled example message (examples/example.msg): a small mail
// with both bodies, a sender, two recipients, one attachment and the fixed
// property streams. The output is the same bytes on every run, and a test
// compares the committed file with it.
//
//   make_example [OUTPUT]     (default: the repository's examples/example.msg)

#include <fstream>
#include <iostream>
#include <string>

#include "testing/example_message.h"

int main(int argc, char** argv) {
  const std::string output = argc > 1 ? argv[1] : KIVMSG_EXAMPLE_PATH;
  const kivtest::Bytes image = kivtest::exampleMessage();
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()),
            static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::cerr << "make_example: cannot write " << output << "\n";
    return 1;
  }
  std::cout << "wrote " << output << " (" << image.size() << " bytes)\n";
  return 0;
}
