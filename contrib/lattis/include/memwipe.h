// Zeroing of secret bytes that the compiler may not remove. Every holder of
// secret bytes wipes them before they are freed or reused.
#pragma once

#include <cstddef>
#include <memory>

// Zeroes `n` bytes at `src` and returns `src`. A count of 0 does nothing. When
// the platform wipe fails the process cannot be trusted with secrets any more:
// "Error: memset_s failed" goes to standard error and the process ends at once
// with status 1.
void* memwipe(void* src, std::size_t n);

namespace lattis {

// A value whose bytes are wiped when it is destroyed.
template <class T>
struct scrubbed : public T {
  using T::T;
  scrubbed() = default;
  scrubbed(const T& value) : T(value) {}
  ~scrubbed() { scrub(); }
  void scrub() { memwipe(static_cast<T*>(this), sizeof(T)); }
};

// Wipes and deletes a heap-allocated plain value.
template <class T>
struct wipe_and_delete {
  void operator()(T* value) const noexcept {
    if (value) {
      memwipe(value, sizeof(T));
      delete value;
    }
  }
};
template <class T>
using scrubbed_unique_ptr = std::unique_ptr<T, wipe_and_delete<T>>;

}  // namespace lattis
