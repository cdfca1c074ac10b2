// Measures what the code under test asks of the heap inside one scope: the
// largest single allocation and the bytes of all allocations. It works by
// replacing the global operator new, so exactly one source file of a test
// program expands TEST_SUPPORT_DEFINE_ALLOCATION_METER at namespace scope.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace test_support {
namespace allocation_meter {

inline std::atomic<bool> active{false};
inline std::atomic<std::size_t> largest{0};
inline std::atomic<std::size_t> total{0};

inline void record(std::size_t size) noexcept {
  if (!active.load(std::memory_order_relaxed)) return;
  total.fetch_add(size, std::memory_order_relaxed);
  std::size_t seen = largest.load(std::memory_order_relaxed);
  while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
}

inline void* allocate(std::size_t size) {
  record(size);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

// Counts from zero while it lives.
class scope {
 public:
  scope() noexcept {
    largest = 0;
    total = 0;
    active = true;
  }
  ~scope() { active = false; }
  scope(const scope&) = delete;
  scope& operator=(const scope&) = delete;
  std::size_t largest_allocation() const noexcept { return largest.load(); }
  std::size_t total_allocated() const noexcept { return total.load(); }
};

}  // namespace allocation_meter
}  // namespace test_support

#define TEST_SUPPORT_DEFINE_ALLOCATION_METER                                                                \
  void* operator new(std::size_t size) { return test_support::allocation_meter::allocate(size); }          \
  void* operator new[](std::size_t size) { return test_support::allocation_meter::allocate(size); }        \
  void operator delete(void* p) noexcept { std::free(p); }                                                  \
  void operator delete[](void* p) noexcept { std::free(p); }                                                \
  void operator delete(void* p, std::size_t) noexcept { std::free(p); }                                     \
  void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
