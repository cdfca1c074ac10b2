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

// The replaced operators reach malloc and free only through these, kept out of
// line: inlined, the compiler would pair a `new` with the free inside `delete`
// and warn of a mismatch.
[[gnu::noinline]] inline void* allocate(std::size_t size) {
  record(size);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

[[gnu::noinline]] inline void* allocate(std::size_t size, std::align_val_t alignment) {
  record(size);
  const std::size_t align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size ? size : 1) + align - 1;
  if (void* p = std::aligned_alloc(align, rounded - rounded % align)) return p;
  throw std::bad_alloc();
}

[[gnu::noinline]] inline void release(void* p) noexcept { std::free(p); }

// The non-throwing forms of the standard library return null where the others throw.
template <typename... Alignment>
void* allocate_or_null(std::size_t size, Alignment... alignment) noexcept {
  try {
    return allocate(size, alignment...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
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

// Every replaceable form of the global operators: a program that replaced only
// some would hand memory from the library's own forms (the non-throwing new that
// boost::filesystem calls, the aligned ones) to these deletes and the other way.
#define TEST_SUPPORT_DEFINE_ALLOCATION_METER                                                                                         \
  void* operator new(std::size_t size) { return test_support::allocation_meter::allocate(size); }                                    \
  void* operator new[](std::size_t size) { return test_support::allocation_meter::allocate(size); }                                  \
  void* operator new(std::size_t size, std::align_val_t a) {                                                                         \
    return test_support::allocation_meter::allocate(size, a);                                                                        \
  }                                                                                                                                  \
  void* operator new[](std::size_t size, std::align_val_t a) {                                                                       \
    return test_support::allocation_meter::allocate(size, a);                                                                        \
  }                                                                                                                                  \
  void* operator new(std::size_t size, const std::nothrow_t&) noexcept {                                                             \
    return test_support::allocation_meter::allocate_or_null(size);                                                                   \
  }                                                                                                                                  \
  void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {                                                           \
    return test_support::allocation_meter::allocate_or_null(size);                                                                   \
  }                                                                                                                                  \
  void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {                                         \
    return test_support::allocation_meter::allocate_or_null(size, a);                                                                \
  }                                                                                                                                  \
  void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {                                       \
    return test_support::allocation_meter::allocate_or_null(size, a);                                                                \
  }                                                                                                                                  \
  void operator delete(void* p) noexcept { test_support::allocation_meter::release(p); }                                             \
  void operator delete[](void* p) noexcept { test_support::allocation_meter::release(p); }                                           \
  void operator delete(void* p, std::size_t) noexcept { test_support::allocation_meter::release(p); }                                \
  void operator delete[](void* p, std::size_t) noexcept { test_support::allocation_meter::release(p); }                              \
  void operator delete(void* p, std::align_val_t) noexcept { test_support::allocation_meter::release(p); }                           \
  void operator delete[](void* p, std::align_val_t) noexcept { test_support::allocation_meter::release(p); }                         \
  void operator delete(void* p, std::size_t, std::align_val_t) noexcept { test_support::allocation_meter::release(p); }              \
  void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { test_support::allocation_meter::release(p); }            \
  void operator delete(void* p, const std::nothrow_t&) noexcept { test_support::allocation_meter::release(p); }                      \
  void operator delete[](void* p, const std::nothrow_t&) noexcept { test_support::allocation_meter::release(p); }                    \
  void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { test_support::allocation_meter::release(p); }    \
  void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { test_support::allocation_meter::release(p); }
