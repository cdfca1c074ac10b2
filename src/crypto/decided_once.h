// Values a process decides once, on first use, and keeps: what the environment
// asks for, what the processor or the hashing library offers.
#pragma once

#include <atomic>

namespace crypto {

// The value held in `slot`, decided by `decide` on first use; -1 in `slot` means
// not decided yet, and `decide` returns 0 or more. Two threads deciding at once
// compute the same value, so either store leaves the same answer.
inline int decided_once(std::atomic<int>& slot, int (*decide)()) {
  int value = slot.load(std::memory_order_relaxed);
  if (value < 0) {
    value = decide();
    slot.store(value, std::memory_order_relaxed);
  }
  return value;
}

}  // namespace crypto
