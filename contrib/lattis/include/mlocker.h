// Keeps the memory pages that hold secret values out of swap. Many small
// secrets share a page, so locks are counted per page: a page is locked with
// mlock when the first value on it asks, and unlocked when the last one lets
// go. A refused mlock (for instance over the locked-memory limit) is logged
// once and leaves the value usable, only unprotected from swapping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lattis {

class mlocker {
 public:
  mlocker(void* ptr, std::size_t len);
  ~mlocker();
  mlocker(const mlocker&) = delete;
  mlocker& operator=(const mlocker&) = delete;

  // Count one lock / drop one lock on every page that the range touches.
  // Never throw; callers pass ranges of at least one byte.
  static void lock(void* ptr, std::size_t len);
  static void unlock(void* ptr, std::size_t len);

  static std::size_t get_page_size();
  static std::size_t get_num_locked_pages();
  static std::size_t get_num_locked_objects();
  static std::size_t locked_page_count() { return get_num_locked_pages(); }
  static std::size_t locked_object_count() { return get_num_locked_objects(); }

  // Test-only seam: replaces the system's mlock and munlock (null restores
  // them), so that tests can count the calls and refuse locks.
  using page_lock_function = int (*)(const void* addr, std::size_t len);
  static void set_page_lock_functions_for_test(page_lock_function lock_fn, page_lock_function unlock_fn);
  // Test-only seam: forgets that a failure was already reported.
  static void reset_silence_for_test();

 private:
  static void lock_page(std::size_t page);    // called with the mutex held
  static void unlock_page(std::size_t page);  // called with the mutex held

  void* ptr_;
  std::size_t len_;
};

// A value that keeps its own bytes locked for its whole life.
template <class T>
struct mlocked : public T {
  mlocked() : T() { mlocker::lock(this, sizeof(T)); }
  mlocked(const T& value) : T(value) { mlocker::lock(this, sizeof(T)); }
  mlocked(const mlocked& other) : T(other) { mlocker::lock(this, sizeof(T)); }
  mlocked& operator=(const mlocked& other) = default;
  ~mlocked() {
    try {
      mlocker::unlock(this, sizeof(T));
    } catch (...) {
    }
  }
};

}  // namespace lattis
