// Fuzz target: open a compound file and read every stream of its tree, each
// directory entry once, through both the path and the entry-index handles.
// A disagreement between the two, with the plain reference reader, or a
// read that delivers more than it was asked for aborts with its text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "container/ssfunctions.h"
#include "fuzz/cfb_mutator.h"
#include "fuzz/input_file.h"
#include "testing/read_tree.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  static kivfuzz::InputFile file;
  file.write(data, size);

  SSFUNCTIONS::Storage storage(file.path);
  const bool opened = storage.open();
  if (opened != (storage.result() == SSFUNCTIONS::Storage::Success)) {
    std::fprintf(stderr, "open() and result() disagree\n");
    std::abort();
  }
  if (!opened) {
    return 0;
  }
  const std::vector<unsigned char> image(data, data + size);
  const kivrobust::TreeSummary summary =
      kivrobust::readTree(storage, kivrobust::defaultBudget(size), &image);
  if (!summary.violations.empty()) {
    for (const std::string& v : summary.violations) {
      std::fprintf(stderr, "violation: %s\n", v.c_str());
    }
    std::abort();
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data,
                                               std::size_t size,
                                               std::size_t maxSize,
                                               unsigned int seed) {
  return kivfuzz::mutateCompoundFile(data, size, maxSize, seed);
}
