// A global allocator for test programs that can be told to fail: every
// operator new of at least a size (as on a machine whose memory a large
// attachment does not fit), or the Nth allocation from a chosen moment on
// (to reach every point where memory can run out). Linking
// kiv_failing_allocator into a program replaces its operator new and
// delete; with no failure asked for it is plain malloc and free.

#ifndef KIVMSG_TESTING_FAILING_ALLOCATOR_H_
#define KIVMSG_TESTING_FAILING_ALLOCATOR_H_

#include <cstddef>

namespace kivtest {

// From the call on, allocations of at least `bytes` throw std::bad_alloc;
// 0 lifts the limit.
void failAllocationsOfAtLeast(std::size_t bytes);

// The allocation `n` from now (counted from 0) throws std::bad_alloc;
// negative: none does.
void failAllocationNumber(long n);

// True when the failure that failAllocationNumber asked for has happened.
bool allocationFailureSpent();

// Lifts the size limit when the scope ends, whatever the test did.
struct AllocationLimit {
  explicit AllocationLimit(std::size_t bytes) {
    failAllocationsOfAtLeast(bytes);
  }
  ~AllocationLimit() { failAllocationsOfAtLeast(0); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

// Fails the allocation `n` of those made while it lives.
class FailAllocation {
 public:
  explicit FailAllocation(long n) { failAllocationNumber(n); }
  ~FailAllocation() { failAllocationNumber(-1); }
  FailAllocation(const FailAllocation&) = delete;
  FailAllocation& operator=(const FailAllocation&) = delete;
  static bool spent() { return allocationFailureSpent(); }
};

}  // namespace kivtest

#endif  // KIVMSG_TESTING_FAILING_ALLOCATOR_H_
