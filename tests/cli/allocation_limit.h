// A limit on single allocations for the tool's test program: from the call
// on, every operator new of at least `bytes` throws std::bad_alloc, as on a
// machine whose memory a large attachment does not fit. 0 lifts the limit.

#ifndef KIVMSG_TESTS_CLI_ALLOCATION_LIMIT_H_
#define KIVMSG_TESTS_CLI_ALLOCATION_LIMIT_H_

#include <cstddef>

namespace clitest {

void failAllocationsOfAtLeast(std::size_t bytes);

// Lifts the limit when the scope ends, whatever the test did.
struct AllocationLimit {
  explicit AllocationLimit(std::size_t bytes) {
    failAllocationsOfAtLeast(bytes);
  }
  ~AllocationLimit() { failAllocationsOfAtLeast(0); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace clitest

#endif  // KIVMSG_TESTS_CLI_ALLOCATION_LIMIT_H_
