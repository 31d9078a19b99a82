// Every form of operator new and delete is replaced, so that no block is
// made by one allocator and freed by another (the sanitizers check that).

#include "testing/failing_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::size_t> gSizeLimit{0};
// Allocations still to succeed before one fails; negative: none fails.
std::atomic<long> gAllocationsBeforeFailure{-1};

bool nextAllocationFails() {
  long left = gAllocationsBeforeFailure.load(std::memory_order_relaxed);
  while (left >= 0) {
    if (gAllocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
      return left == 0;
    }
  }
  return false;
}

void* allocate(std::size_t size) {
  const std::size_t limit = gSizeLimit.load(std::memory_order_relaxed);
  if ((limit != 0 && size >= limit) || nextAllocationFails()) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}

void* allocateOrNull(std::size_t size) noexcept {
  try {
    return allocate(size);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

namespace kivtest {

void failAllocationsOfAtLeast(std::size_t bytes) {
  gSizeLimit.store(bytes);
}

void failAllocationNumber(long n) {
  gAllocationsBeforeFailure.store(n < 0 ? -1 : n);
}

bool allocationFailureSpent() {
  return gAllocationsBeforeFailure.load() < 0;
}

}  // namespace kivtest

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocateOrNull(size);
}
// GCC pairs the malloc inside operator new with the free seen here once
// both are inlined into a caller, and calls that a mismatch; it is not one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
