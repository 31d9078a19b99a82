// Reads everything an opened compound file offers, along the storage walk by
// entry: every storage's children, by path and by entry index, and every
// stream's bytes, each directory entry once. What the two ways of asking
// disagree on, or a read that delivers more than asked, is reported as a
// violation. Shared by the damage tests, the damage figures and the container
// fuzz target.

#ifndef KIVMSG_TESTING_READ_TREE_H_
#define KIVMSG_TESTING_READ_TREE_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "container/ssfunctions.h"

namespace kivrobust {

struct TreeSummary {
  std::uint32_t storages = 0;  // walked, the root included
  std::uint32_t streams = 0;   // read
  std::uint32_t links = 0;     // child links met, repeats included
  std::uint64_t bytesRead = 0;
  std::uint32_t maxDepth = 0;
  bool budgetSpent = false;  // reading stopped at the byte budget
  std::vector<std::string> violations;
};

// Reads no more than `byteBudget` stream bytes in all: a damaged directory
// may point thousands of entries at one long chain. Past the budget a stream
// is only asked how much it would deliver. Given the file's bytes, every
// table, entry, child list, path lookup and byte read is also compared with
// what the plain reference reader finds in them.
TreeSummary readTree(SSFUNCTIONS::Storage& storage, std::uint64_t byteBudget,
                     const std::vector<unsigned char>* image = nullptr);

// What the path queries show of a small file: every path that the storage
// walk (by path) reaches from "/", each entry once, mapped to "D" for a
// storage, "F" for a path whose Stream fails, else "S" and the bytes a read
// of its size() delivers.
std::map<std::string, std::string> listing(SSFUNCTIONS::Storage& storage);

// The budget the fuzz target and the tests use for a file of `fileSize`
// bytes: a sound file's streams hold at most the file.
std::uint64_t defaultBudget(std::uint64_t fileSize);

}  // namespace kivrobust

#endif  // KIVMSG_TESTING_READ_TREE_H_
